// matteforger for GIMP 2.10: runs a filter plug-in (ours by default, or any
// .8bf in the folders the user names) on the active drawable through the
// same Windows worker as the command. GIMP's context colours, the
// drawable's pixels, the selection's bounds and the selection itself (the
// filter's mask) become the host's record;
// the result goes back through the shadow buffer, so a partial or feathered
// selection blends as GIMP's own filters do and the run is one undo step.
// This file is what is GIMP 2.10's own: registration and the calls by ID;
// Filters, FilterRun and Handover are shared.
#include <fcntl.h>
#include <libgimp/gimp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "client/InstallLayout.h"
#include "gimp/FilterRun.h"
#include "gimp/Filters.h"

using namespace matteforger;
using namespace matteforger::gimpfront;

namespace {

void Query()
{
    static const GimpParamDef filterArgs[] = {
        {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"), const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), RUN-WITH-LAST-VALS (2) }")},
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
        {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Input drawable")},
    };
    const std::string blurb = std::string(MF_DESCRIPTION) + ": transparent pixels take the foreground colour, opaque "
                              "ones the background colour";
    gimp_install_procedure(filterProcedure.c_str(), blurb.c_str(), FilterHelp(MF_NAME).c_str(), MF_NAME " developers",
                           MF_COPYRIGHT, MF_BUILD_DATE, MF_NAME, "RGB*, GRAY*", GIMP_PLUGIN, G_N_ELEMENTS(filterArgs),
                           0, filterArgs, nullptr);
    gimp_plugin_menu_register(filterProcedure.c_str(), MenuFor({MF_CATEGORY, MF_NAME}).c_str());

    // In GIMP's Help menu: GIMP sorts a menu's entries by label, which would
    // put "About" above the filter in the filter's own menu.
    gimp_install_procedure(aboutProcedure.c_str(), "About " MF_NAME, "Shows the filter plug-in's own About box.",
                           MF_NAME " developers", MF_COPYRIGHT, MF_BUILD_DATE, "About " MF_NAME "\u2026", "",
                           GIMP_PLUGIN, 1, 0, filterArgs, nullptr);
    gimp_plugin_menu_register(aboutProcedure.c_str(), aboutMenu.c_str());

    // GIMP keeps these registrations until the plug-in file changes: a
    // filter that is gone or hidden is told here, on GIMP's standard error,
    // since a query cannot show messages.
    std::vector<std::string> notices;
    for (const OtherFilter& filter : OtherFilters(FilterFolders(GimprcFilterFolders()), &notices)) {
        const std::string text = "Runs the filter plug-in " + filter.file + " through a Windows worker under Wine. " +
                                 ColoursHelp();
        gimp_install_procedure(filter.procedure.c_str(), filter.names.name.c_str(), text.c_str(),
                               filter.credits.author.c_str(), filter.credits.copyright.c_str(),
                               filter.credits.date.c_str(), filter.names.name.c_str(), filter.imageTypes.c_str(),
                               GIMP_PLUGIN, G_N_ELEMENTS(filterArgs), 0, filterArgs, nullptr);
        gimp_plugin_menu_register(filter.procedure.c_str(), MenuFor(filter.names).c_str());
        // Its own About box, beside ours in the Help menu.
        const std::string about = AboutProcedureFor(filter.procedure);
        gimp_install_procedure(about.c_str(), ("About " + filter.names.name).c_str(),
                               "Shows the filter plug-in's own About box.", filter.credits.author.c_str(),
                               filter.credits.copyright.c_str(), filter.credits.date.c_str(),
                               (filter.names.name + "\u2026").c_str(), "", GIMP_PLUGIN, 1, 0, filterArgs, nullptr);
        gimp_plugin_menu_register(about.c_str(), otherAboutMenu.c_str());
    }
    for (const std::string& notice : notices) g_printerr(MF_NAME ": %s\n", notice.c_str());
}

// Why GIMP's own tools would refuse to change this drawable's pixels, as
// they check it: a layer group, or content locked on it or on a group above
// it (a layer mask goes by its layer). Empty when it may be changed.
std::string Unmodifiable(gint32 drawable)
{
    auto name = [](gint32 item) {
        gchar* text = gimp_item_get_name(item);
        std::string quoted = "\"" + std::string(text != nullptr ? text : "") + "\"";
        g_free(text);
        return quoted;
    };
    if (gimp_item_is_group(drawable)) return "the layer group " + name(drawable) + " has no pixels of its own to filter";
    std::vector<gint32> chain = {drawable};
    if (gimp_item_is_layer_mask(drawable) && gimp_layer_from_mask(drawable) > 0)
        chain.push_back(gimp_layer_from_mask(drawable));
    for (gint32 at = gimp_item_get_parent(chain.back()); at > 0; at = gimp_item_get_parent(at)) chain.push_back(at);
    for (const gint32 at : chain) {
        if (!gimp_item_get_lock_content(at)) continue;
        if (at == drawable) return "the pixels of " + name(drawable) + " are locked";
        return "the pixels of " + name(drawable) + " are locked by " +
               (gimp_item_is_group(at) ? "its group " : "its layer ") + name(at);
    }
    return "";
}

// GIMP 2.10 keeps what a query registered until the plug-in's own file
// changes, so filters added to or taken from the filter folders later (the
// folders themselves, or what MATTEFORGER_FILTERS or gimprc names) stay
// unseen (or stale) in the menus. A run that finds the folders other than
// GIMP registered them moves the file's time on, so that GIMP asks again at
// its next start, and says so (with what the folders hold that is not
// offered).
void NoteChangedFilters(const std::vector<OtherFilter>& others, const std::vector<std::string>& notices)
{
    std::set<std::string> found, registered;
    for (const OtherFilter& filter : others) found.insert(filter.procedure);
    gint count = 0;
    gchar** names = nullptr;
    if (!gimp_procedural_db_query(("^" + otherPrefix).c_str(), ".*", ".*", ".*", ".*", ".*", ".*", &count, &names))
        return;
    for (gint i = 0; i < count; ++i) registered.insert(names[i]);
    g_strfreev(names);
    if (found == registered) return;
    int added = 0, gone = 0;
    for (const std::string& p : found) added += registered.count(p) == 0 ? 1 : 0;
    for (const std::string& p : registered) gone += found.count(p) == 0 ? 1 : 0;
    const bool touched = utimensat(AT_FDCWD, OwnExecutable().c_str(), nullptr, 0) == 0;
    std::string text = MF_NAME ": the filters in the filter folders have changed since GIMP last looked (" +
                       std::to_string(added) + " new, " + std::to_string(gone) + " gone). " +
                       (touched ? "The menus show them after GIMP is restarted."
                                : "The menus show them after GIMP is restarted with its pluginrc file deleted.");
    for (const std::string& notice : notices) text += "\n" + notice;
    gimp_message(text.c_str());
}

// The parameters GIMP keeps for `procedure` (for this GIMP session, as
// GIMP 2.10 keeps its own filters' last values), when they are this
// plug-in file's.
bool KeptSettings(const std::string& procedure, const std::string& plugin, std::vector<std::uint8_t>* settings)
{
    const gint size = gimp_get_data_size(procedure.c_str());
    if (size <= 0) return false;
    std::vector<std::uint8_t> kept(static_cast<std::size_t>(size));
    return gimp_get_data(procedure.c_str(), kept.data()) && FromKept(plugin, kept, settings);
}

void KeepSettings(const std::string& procedure, const std::string& plugin, const std::vector<std::uint8_t>& settings)
{
    const std::vector<std::uint8_t> kept = ToKeep(plugin, settings);
    if (!kept.empty()) gimp_set_data(procedure.c_str(), kept.data(), static_cast<guint32>(kept.size()));
}

// One filter run on the drawable. Empty on success, else the message for GIMP.
std::string FilterDrawable(gint32 image, gint32 drawable, LayerRun run, std::vector<std::uint8_t>* wrote)
{
    gint x, y, w, h;
    if (!gimp_drawable_mask_intersect(drawable, &x, &y, &w, &h)) return "";  // nothing selected on this layer
    const GimpPrecision precision = gimp_image_get_precision(image);
    const SampleKind kind = precision == GIMP_PRECISION_U8_GAMMA    ? SampleKind::u8
                            : precision == GIMP_PRECISION_U16_GAMMA ? SampleKind::u16
                                                                    : SampleKind::floats;
    run.handover = HandoverFor(gimp_drawable_is_gray(drawable), gimp_drawable_has_alpha(drawable), kind,
                               gimp_drawable_get_format(drawable));
    run.handover.request.width = static_cast<std::uint32_t>(gimp_drawable_width(drawable));
    run.handover.request.height = static_cast<std::uint32_t>(gimp_drawable_height(drawable));
    run.bounds = {x, y, w, h};
    GimpRGB colours[2];
    gimp_context_get_foreground(&colours[0]);
    gimp_context_get_background(&colours[1]);
    // GIMP 2.10's context colours are sRGB; an image with a profile of its
    // own is in another space, which 2.10's drawable formats do not carry.
    const double fg[3] = {colours[0].r, colours[0].g, colours[0].b}, bg[3] = {colours[1].r, colours[1].g, colours[1].b};
    GimpColorProfile* profile = gimp_image_get_color_profile(image);
    const Babl* space = nullptr;
    if (profile != nullptr) {
        gsize length = 0;
        const guint8* icc = gimp_color_profile_get_icc_profile(profile, &length);
        const char* why = nullptr;
        space = babl_space_from_icc(reinterpret_cast<const char*>(icc), static_cast<int>(length),
                                    BABL_ICC_INTENT_RELATIVE_COLORIMETRIC, &why);
    }
    ColourForLayer(fg, space, gimp_drawable_is_gray(drawable), run.foreground);
    ColourForLayer(bg, space, gimp_drawable_is_gray(drawable), run.background);
    if (profile != nullptr) g_object_unref(profile);
    run.layer = gimp_drawable_get_buffer(drawable);
    // Any selection, a rectangle too, goes as the filter's mask, as hosts pass it.
    if (!gimp_selection_is_empty(image)) {
        run.selection = gimp_drawable_get_buffer(gimp_image_get_selection(image));
        gimp_drawable_offsets(drawable, &run.offsetX, &run.offsetY);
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

// GEGL for buffers only, started for a short call: its operations (a
// hundred modules) are never used here, so none is loaded; and when the
// run converts no pixels or colours (the layer read in its own format,
// sRGB colours), babl's cache of conversions, a third of a second to read,
// is not read either.
void StartGegl(bool converts)
{
    const bool pathGiven = std::getenv("GEGL_PATH") != nullptr;
    const bool cacheSaid = std::getenv("BABL_INHIBIT_CACHE") != nullptr;
    if (!pathGiven) setenv("GEGL_PATH", OwnExecutable().parent_path().c_str(), 1);
    if (!converts && !cacheSaid) setenv("BABL_INHIBIT_CACHE", "1", 1);
    gegl_init(nullptr, nullptr);
    // Not the worker's business: it starts with this process's environment.
    if (!pathGiven) unsetenv("GEGL_PATH");
    if (!converts && !cacheSaid) unsetenv("BABL_INHIBIT_CACHE");
}

// Whether a filter run on `drawable` converts anything: a precision whose
// samples GIMP does not hand over as they are, or colours into a profile's
// space.
bool Converts(gint32 image, gint32 drawable)
{
    const GimpPrecision precision = gimp_image_get_precision(image);
    if (precision != GIMP_PRECISION_U8_GAMMA && precision != GIMP_PRECISION_U16_GAMMA &&
        precision != GIMP_PRECISION_FLOAT_GAMMA)
        return true;
    GimpColorProfile* profile = gimp_image_get_color_profile(image);
    if (profile == nullptr) return false;
    g_object_unref(profile);
    return !gimp_drawable_is_gray(drawable);
}

void Run(const gchar* name, gint count, const GimpParam* params, gint* returnCount, GimpParam** returns)
{
    static GimpParam values[2];
    static std::string message;
    *returnCount = 1;
    *returns = values;
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = GIMP_PDB_SUCCESS;
    const std::string procedure = name;
    std::string error;
    bool badCall = false;
    try {
        const bool filter = procedure == filterProcedure || procedure.rfind(otherPrefix, 0) == 0;
        const bool otherAbout = procedure.rfind(otherAboutPrefix, 0) == 0;
        StartGegl(filter && count >= 3 && Converts(params[1].data.d_image, params[2].data.d_drawable));
        const bool interactive = count > 0 && static_cast<GimpRunMode>(params[0].data.d_int32) == GIMP_RUN_INTERACTIVE;
        std::vector<std::string> notices;
        const std::vector<OtherFilter> others = procedure == aboutProcedure
                                                    ? std::vector<OtherFilter>()
                                                    : OtherFilters(FilterFolders(GimprcFilterFolders()), &notices);
        const auto other = std::find_if(others.begin(), others.end(), [&](const OtherFilter& f) {
            return f.procedure == procedure || AboutProcedureFor(f.procedure) == procedure;
        });
        if (procedure == aboutProcedure) {
            error = ShowAbout(interactive);
        } else if (otherAbout) {
            if (other == others.end()) error = "no filter plug-in for " + procedure + " in the filter folders";
            else error = ShowAbout(interactive, {other->file, other->entryPoint, AboutText(*other)});
        } else if (!filter || count < 3) {
            badCall = true;
        } else {
            const GimpRunMode mode = static_cast<GimpRunMode>(params[0].data.d_int32);
            const gint32 image = params[1].data.d_image, drawable = params[2].data.d_drawable;
            // Refused before anything starts, as GIMP's own tools refuse it.
            error = Unmodifiable(drawable);
            if (error.empty()) NoteChangedFilters(others, notices);
            LayerRun run;
            run.plugin = DefaultPlugin(Prefix()).string();
            run.title = MF_NAME;
            if (error.empty() && procedure != filterProcedure) {
                run.ours = false;
                if (other == others.end()) {
                    error = "no filter plug-in for " + procedure + " in the filter folders";
                } else {
                    run.plugin = other->file;
                    run.entryPoint = other->entryPoint;
                    run.title = other->names.name;
                }
            }
            if (error.empty() && gimp_drawable_is_indexed(drawable)) error = "indexed layers cannot be filtered";
            // What the image types could not say: depth, size, selection.
            if (error.empty() && !run.ours) {
                gint x, y, w, h;
                const bool any = gimp_drawable_mask_intersect(drawable, &x, &y, &w, &h);
                const long width = gimp_drawable_width(drawable), height = gimp_drawable_height(drawable);
                error = LayerRefusal(other->kinds,
                                     LayerKind(gimp_drawable_is_gray(drawable), gimp_drawable_has_alpha(drawable),
                                               gimp_image_get_precision(image) != GIMP_PRECISION_U8_GAMMA,
                                               any && (x != 0 || y != 0 || w != width || h != height), width, height));
            }
            const ModePlan plan = PlanFor(mode == GIMP_RUN_INTERACTIVE, HaveDisplay());
            run.dialog = plan.dialog;
            if (error.empty()) run.haveSettings = KeptSettings(procedure, run.plugin, &run.settings);
            std::vector<std::uint8_t> wrote;
            if (error.empty()) error = FilterDrawable(image, drawable, run, &wrote);
            if (error.empty() && plan.keep) KeepSettings(procedure, run.plugin, wrote);
            if (error.empty() && mode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
        }
    } catch (const std::exception& e) {
        error = std::string("internal error: ") + e.what();
    } catch (...) {
        error = "internal error";
    }
    if (badCall) {
        values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
    } else if (!error.empty()) {
        message = std::string(MF_NAME ": ") + error;
        values[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = const_cast<gchar*>(message.c_str());
        *returnCount = 2;
    }
}

}  // namespace

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, Query, Run};

MAIN()
