// matteforger for GIMP 3: the same procedures, menus and runs as the GIMP
// 2.10 front (Main.cpp), through GIMP 3's objects. Our filter and its About
// box are known at query time; the other .8bf filters (and their About
// entries) depend on MATTEFORGER_FILTERS and gimprc's matteforger-filters,
// so they are registered in init_procedures, which GIMP runs at every
// start. This file is what is GIMP 3's own: the GimpPlugIn subclass and
// the calls on objects; Filters, FilterRun and Handover are shared.
#include <libgimp/gimp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/InstallLayout.h"
#include "gimp/FilterRun.h"
#include "gimp/Filters.h"

using namespace matteforger;
using namespace matteforger::gimpfront;

namespace {

// The property lists are read once per process: GIMP asks for the names,
// then for each procedure by name. A folder that cannot be read or a file
// left out is told on GIMP's standard error, at every start.
const std::vector<OtherFilter>& Others()
{
    static const std::vector<OtherFilter> others = [] {
        std::vector<std::string> notices;
        std::vector<OtherFilter> found = OtherFilters(FilterFolders(GimprcFilterFolders()), &notices);
        for (const std::string& notice : notices) g_printerr(MF_NAME ": %s\n", notice.c_str());
        return found;
    }();
    return others;
}

const OtherFilter* OtherNamed(const std::string& procedure)
{
    for (const OtherFilter& f : Others())
        if (f.procedure == procedure || AboutProcedureFor(f.procedure) == procedure) return &f;
    return nullptr;
}

GimpValueArray* Failed(GimpProcedure* procedure, GimpPDBStatusType status, const std::string& message)
{
    return gimp_procedure_new_return_values(
        procedure, status, g_error_new_literal(GIMP_PLUG_IN_ERROR, 0, (MF_NAME ": " + message).c_str()));
}

SampleKind KindOf(GimpPrecision precision)
{
    if (precision == GIMP_PRECISION_U8_NON_LINEAR) return SampleKind::u8;
    if (precision == GIMP_PRECISION_U16_NON_LINEAR) return SampleKind::u16;
    return SampleKind::floats;
}

// A context colour as gamma components in the drawable's own space, as
// GIMP's Fill stores it there. A gray layer gets sRGB components: the
// filter takes their red.
void Components(GeglColor* colour, const Babl* own, bool gray, double* to)
{
    gegl_color_get_pixel(colour, gray ? babl_format("R'G'B' double") : babl_format_with_space("R'G'B' double", own),
                         to);
    g_object_unref(colour);
}

// Why GIMP's own tools would refuse to change this drawable's pixels, as
// they check it: a layer group, or content locked on it or on a group above
// it (a layer mask goes by its layer). Empty when it may be changed.
std::string Unmodifiable(GimpDrawable* drawable)
{
    auto name = [](GimpItem* item) {
        gchar* text = gimp_item_get_name(item);
        std::string quoted = "\"" + std::string(text != nullptr ? text : "") + "\"";
        g_free(text);
        return quoted;
    };
    GimpItem* item = GIMP_ITEM(drawable);
    if (gimp_item_is_group(item)) return "the layer group " + name(item) + " has no pixels of its own to filter";
    std::vector<GimpItem*> chain = {item};
    if (gimp_item_is_layer_mask(item))
        if (GimpLayer* layer = gimp_layer_from_mask(GIMP_LAYER_MASK(item))) chain.push_back(GIMP_ITEM(layer));
    for (GimpItem* at = gimp_item_get_parent(chain.back()); at != nullptr; at = gimp_item_get_parent(at))
        chain.push_back(at);
    for (GimpItem* at : chain) {
        if (!gimp_item_get_lock_content(at)) continue;
        if (at == item) return "the pixels of " + name(item) + " are locked";
        return "the pixels of " + name(item) + " are locked by " +
               (gimp_item_is_group(at) ? "its group " : "its layer ") + name(at);
    }
    return "";
}

// GIMP 3 has no store of plug-in data beside a procedure's config, whose
// last values a non-interactive call never sees: the parameters are kept
// as a global parasite of GIMP's, saved with GIMP's own (parasiterc).
std::string KeptName(const std::string& procedure) { return procedure + "-last-settings"; }

bool KeptSettings(const std::string& procedure, const std::string& plugin, std::vector<std::uint8_t>* settings)
{
    GimpParasite* parasite = gimp_get_parasite(KeptName(procedure).c_str());
    if (parasite == nullptr) return false;
    guint32 size = 0;
    const auto* data = static_cast<const std::uint8_t*>(gimp_parasite_get_data(parasite, &size));
    const std::vector<std::uint8_t> kept(data, data + (data != nullptr ? size : 0));
    gimp_parasite_free(parasite);
    return FromKept(plugin, kept, settings);
}

void KeepSettings(const std::string& procedure, const std::string& plugin, const std::vector<std::uint8_t>& settings)
{
    const std::vector<std::uint8_t> kept = ToKeep(plugin, settings);
    if (kept.empty()) return;
    GimpParasite* parasite = gimp_parasite_new(KeptName(procedure).c_str(), GIMP_PARASITE_PERSISTENT,
                                               static_cast<guint32>(kept.size()), kept.data());
    gimp_attach_parasite(parasite);
    gimp_parasite_free(parasite);
}

// One filter run on the drawable. Empty on success, else the message.
std::string FilterDrawable(GimpImage* image, GimpDrawable* drawable, LayerRun run, std::vector<std::uint8_t>* wrote)
{
    gint x, y, w, h;
    if (!gimp_drawable_mask_intersect(drawable, &x, &y, &w, &h)) return "";  // nothing selected on this layer
    const Babl* own = gimp_drawable_get_format(drawable);
    const bool gray = gimp_drawable_is_gray(drawable);
    run.handover = HandoverFor(gray, gimp_drawable_has_alpha(drawable), KindOf(gimp_image_get_precision(image)), own);
    run.handover.request.width = static_cast<std::uint32_t>(gimp_drawable_get_width(drawable));
    run.handover.request.height = static_cast<std::uint32_t>(gimp_drawable_get_height(drawable));
    run.bounds = {x, y, w, h};
    Components(gimp_context_get_foreground(), own, gray, run.foreground);
    Components(gimp_context_get_background(), own, gray, run.background);
    run.layer = gimp_drawable_get_buffer(drawable);
    // Any selection, a rectangle too, goes as the filter's mask, as hosts pass it.
    if (!gimp_selection_is_empty(image)) {
        run.selection = gimp_drawable_get_buffer(GIMP_DRAWABLE(gimp_image_get_selection(image)));
        gimp_drawable_get_offsets(drawable, &run.offsetX, &run.offsetY);
    }
    GeglBuffer* shadow = nullptr;
    const std::string error = RunFilter(
        run, [&] { return shadow = gimp_drawable_get_shadow_buffer(drawable); }, wrote);
    g_object_unref(run.layer);
    if (run.selection != nullptr) g_object_unref(run.selection);
    if (shadow == nullptr) return error;
    g_object_unref(shadow);
    gimp_drawable_merge_shadow(drawable, TRUE);
    gimp_drawable_update(drawable, x, y, w, h);
    return error;
}

GimpValueArray* RunFilterProcedure(GimpProcedure* procedure, GimpRunMode mode, GimpImage* image,
                                   GimpDrawable** drawables, GimpProcedureConfig*, gpointer)
{
    int count = 0;
    while (drawables != nullptr && drawables[count] != nullptr) ++count;
    if (count != 1)
        return Failed(procedure, GIMP_PDB_CALLING_ERROR,
                      "filters one drawable at a time; " + std::to_string(count) + " given");
    GimpDrawable* drawable = drawables[0];
    const std::string name = gimp_procedure_get_name(procedure);
    // Refused before anything starts, as GIMP's own tools refuse it.
    std::string error = Unmodifiable(drawable);
    try {
        gegl_init(nullptr, nullptr);
        LayerRun run;
        run.plugin = DefaultPlugin(Prefix()).string();
        run.title = MF_NAME;
        const OtherFilter* other = nullptr;
        if (error.empty() && name != filterProcedure) {
            run.ours = false;
            other = OtherNamed(name);
            if (other != nullptr) {
                run.plugin = other->file;
                run.entryPoint = other->entryPoint;
                run.title = other->names.name;
            } else {
                error = "no filter plug-in for " + name + " in the filter folders";
            }
        }
        if (error.empty() && gimp_drawable_is_indexed(drawable)) error = "indexed layers cannot be filtered";
        // What the image types could not say: depth, size, selection.
        if (error.empty() && other != nullptr) {
            gint x, y, w, h;
            const bool any = gimp_drawable_mask_intersect(drawable, &x, &y, &w, &h);
            const long width = gimp_drawable_get_width(drawable), height = gimp_drawable_get_height(drawable);
            error = LayerRefusal(other->kinds,
                                 LayerKind(gimp_drawable_is_gray(drawable), gimp_drawable_has_alpha(drawable),
                                           gimp_image_get_precision(image) != GIMP_PRECISION_U8_NON_LINEAR,
                                           any && (x != 0 || y != 0 || w != width || h != height), width, height));
        }
        const ModePlan plan = PlanFor(mode == GIMP_RUN_INTERACTIVE, HaveDisplay());
        run.dialog = plan.dialog;
        if (error.empty()) run.haveSettings = KeptSettings(name, run.plugin, &run.settings);
        std::vector<std::uint8_t> wrote;
        if (error.empty()) error = FilterDrawable(image, drawable, run, &wrote);
        if (error.empty() && plan.keep) KeepSettings(name, run.plugin, wrote);
        if (error.empty() && mode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
    } catch (const std::exception& e) {
        error = std::string("internal error: ") + e.what();
    } catch (...) {
        error = "internal error";
    }
    if (!error.empty()) return Failed(procedure, GIMP_PDB_EXECUTION_ERROR, error);
    return gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS, nullptr);
}

GimpValueArray* RunAbout(GimpProcedure* procedure, GimpProcedureConfig* config, gpointer)
{
    GimpRunMode mode = GIMP_RUN_NONINTERACTIVE;
    g_object_get(config, "run-mode", &mode, nullptr);
    std::string error;
    try {
        const std::string name = gimp_procedure_get_name(procedure);
        const OtherFilter* other = name == aboutProcedure ? nullptr : OtherNamed(name);
        if (name == aboutProcedure) {
            error = ShowAbout(mode == GIMP_RUN_INTERACTIVE);
        } else if (other == nullptr) {
            error = "no filter plug-in for " + name + " in the filter folders";
        } else {
            error = ShowAbout(mode == GIMP_RUN_INTERACTIVE, {other->file, other->entryPoint, AboutText(*other)});
        }
    } catch (const std::exception& e) {
        error = std::string("internal error: ") + e.what();
    }
    if (!error.empty()) return Failed(procedure, GIMP_PDB_EXECUTION_ERROR, error);
    return gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS, nullptr);
}

GimpProcedure* FilterProcedure(GimpPlugIn* plugIn, const std::string& name, const std::string& label,
                               const std::string& blurb, const std::string& help, const std::string& menu,
                               const std::string& imageTypes)
{
    GimpProcedure* p =
        gimp_image_procedure_new(plugIn, name.c_str(), GIMP_PDB_PROC_TYPE_PLUGIN, RunFilterProcedure, nullptr, nullptr);
    gimp_procedure_set_image_types(p, imageTypes.c_str());
    gimp_procedure_set_sensitivity_mask(p, GIMP_PROCEDURE_SENSITIVE_DRAWABLE);
    gimp_procedure_set_menu_label(p, label.c_str());
    gimp_procedure_add_menu_path(p, menu.c_str());
    gimp_procedure_set_documentation(p, blurb.c_str(), help.c_str(), name.c_str());
    return p;
}

// An About entry: ours in GIMP's Help menu, another filter's in a menu of
// their own below it.
GimpProcedure* AboutProcedure(GimpPlugIn* plugIn, const std::string& name, const std::string& filter,
                              const std::string& menu)
{
    GimpProcedure* p = gimp_procedure_new(plugIn, name.c_str(), GIMP_PDB_PROC_TYPE_PLUGIN, RunAbout, nullptr, nullptr);
    gimp_procedure_add_enum_argument(p, "run-mode", "Run mode", "The run mode", GIMP_TYPE_RUN_MODE,
                                     GIMP_RUN_INTERACTIVE, G_PARAM_READWRITE);
    gimp_procedure_set_sensitivity_mask(p, GIMP_PROCEDURE_SENSITIVE_ALWAYS);
    const std::string label = (menu == aboutMenu ? "About " : "") + filter + "\u2026";
    gimp_procedure_set_menu_label(p, label.c_str());
    gimp_procedure_add_menu_path(p, menu.c_str());
    gimp_procedure_set_documentation(p, ("About " + filter).c_str(), "Shows the filter plug-in's own About box.",
                                     name.c_str());
    return p;
}

GimpProcedure* CreateProcedure(GimpPlugIn* plugIn, const gchar* procedureName)
{
    const std::string name = procedureName;
    const std::string menu = MenuFor({MF_CATEGORY, MF_NAME});
    if (name == filterProcedure) {
        const std::string blurb = std::string(MF_DESCRIPTION) +
                                  ": transparent pixels take the foreground colour, opaque ones the background colour";
        GimpProcedure* p = FilterProcedure(plugIn, name, MF_NAME, blurb, FilterHelp(MF_NAME), menu, "RGB*, GRAY*");
        gimp_procedure_set_attribution(p, MF_NAME " developers", MF_COPYRIGHT, MF_BUILD_DATE);
        return p;
    }
    if (name == aboutProcedure) {
        GimpProcedure* p = AboutProcedure(plugIn, name, MF_NAME, aboutMenu);
        gimp_procedure_set_attribution(p, MF_NAME " developers", MF_COPYRIGHT, MF_BUILD_DATE);
        return p;
    }
    const OtherFilter* other = OtherNamed(name);
    if (other != nullptr && name != other->procedure) {
        GimpProcedure* p = AboutProcedure(plugIn, name, other->names.name, otherAboutMenu);
        gimp_procedure_set_attribution(p, other->credits.author.c_str(), other->credits.copyright.c_str(),
                                       other->credits.date.c_str());
        return p;
    }
    if (other != nullptr) {
        GimpProcedure* p = FilterProcedure(
            plugIn, name, other->names.name, other->names.name,
            "Runs the filter plug-in " + other->file + " through a Windows worker under Wine. " + ColoursHelp(),
            MenuFor(other->names), other->imageTypes);
        gimp_procedure_set_attribution(p, other->credits.author.c_str(), other->credits.copyright.c_str(),
                                       other->credits.date.c_str());
        return p;
    }
    return nullptr;
}

GList* QueryProcedures(GimpPlugIn*)
{
    GList* names = g_list_append(nullptr, g_strdup(filterProcedure.c_str()));
    return g_list_append(names, g_strdup(aboutProcedure.c_str()));
}

GList* InitProcedures(GimpPlugIn*)
{
    GList* names = nullptr;
    for (const OtherFilter& f : Others()) {
        names = g_list_append(names, g_strdup(f.procedure.c_str()));
        names = g_list_append(names, g_strdup(AboutProcedureFor(f.procedure).c_str()));
    }
    return names;
}

// Our texts are not translated: no catalogue to look for.
gboolean NoTranslations(GimpPlugIn*, const gchar*, gchar**, gchar**) { return FALSE; }

}  // namespace

// The GObject type GIMP 3 instantiates: a GimpPlugIn with our hooks.
struct MfPlugIn {
    GimpPlugIn parent_instance;
};
struct MfPlugInClass {
    GimpPlugInClass parent_class;
};
G_DEFINE_TYPE(MfPlugIn, mf_plug_in, GIMP_TYPE_PLUG_IN)

static void mf_plug_in_class_init(MfPlugInClass* klass)
{
    GimpPlugInClass* plugIn = GIMP_PLUG_IN_CLASS(klass);
    plugIn->query_procedures = QueryProcedures;
    plugIn->init_procedures = InitProcedures;
    plugIn->create_procedure = CreateProcedure;
    plugIn->set_i18n = NoTranslations;
}

static void mf_plug_in_init(MfPlugIn*) {}

GIMP_MAIN(mf_plug_in_get_type())
