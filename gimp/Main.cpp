// matteforger for GIMP 2.10: runs a filter plug-in (ours by default, or any
// .8bf in the folders the user names) on the active drawable through the
// same Windows worker as the command. GIMP's context colours, the
// drawable's pixels and the selection's bounds become the host's record;
// the result goes back through the shadow buffer, so a partial or feathered
// selection blends as GIMP's own filters do and the run is one undo step.
#include <libgimp/gimp.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "client/HostScale.h"
#include "client/InstallLayout.h"
#include "client/Job.h"
#include "client/PropertyList.h"
#include "client/WorkerProcess.h"
#include "client/WorkerSetup.h"

using namespace matteforger;

namespace {

const std::string filterProcedure = "plug-in-matteforger";
const std::string aboutProcedure = "plug-in-matteforger-about";
// Other filter plug-ins: this prefix and a name made from the file's.
const std::string otherPrefix = "plug-in-matteforger-8bf-";
// A worker that takes longer than this (seconds; gimprc's
// matteforger-timeout changes it, 0 for no limit) is taken for hung.
constexpr double defaultTimeout = 600;
// Our work folders are named for the plug-in and its process.
const std::string workFolderOwner = "gimp";

std::filesystem::path Prefix() { return PrefixAbove(OwnExecutable(), gimpLevels); }

// The folders of other filter plug-ins: MATTEFORGER_FILTERS, folders
// separated by colons, as GIMP's own paths are.
std::vector<std::filesystem::path> FilterFolders()
{
    std::vector<std::filesystem::path> folders;
    const char* list = std::getenv("MATTEFORGER_FILTERS");
    if (list == nullptr) return folders;
    std::string all = list;
    std::size_t start = 0;
    while (start <= all.size()) {
        const std::size_t colon = all.find(':', start);
        const std::string folder = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!folder.empty()) folders.emplace_back(folder);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return folders;
}

struct OtherFilter {
    std::string procedure, file;
    FilterNames names;
};

// Procedure names allow letters, digits and dashes.
std::string ProcedureFor(const std::filesystem::path& file)
{
    std::string name = otherPrefix;
    for (const char c : file.stem().string())
        name += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '-';
    return name;
}

// Every .8bf in the named folders that has a property list, ours left out
// (it has its own entry), each under its own procedure name.
std::vector<OtherFilter> OtherFilters()
{
    std::vector<OtherFilter> found;
    std::error_code error;
    const std::filesystem::path ours = std::filesystem::weakly_canonical(DefaultPlugin(Prefix()), error);
    for (const std::filesystem::path& folder : FilterFolders()) {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            std::string suffix = entry.path().extension().string();
            for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (suffix == ".8bf" && entry.is_regular_file(error)) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const std::filesystem::path& file : files) {
            if (std::filesystem::weakly_canonical(file, error) == ours) continue;
            OtherFilter filter{ProcedureFor(file), file.string(), {}};
            std::string why;
            if (!ReadFilterNamesFrom(filter.file, &filter.names, &why)) continue;
            // A copy of ours (a host's plug-in folder may hold one) has its entry already.
            if (filter.names.name == MF_NAME && filter.names.category == MF_CATEGORY) continue;
            bool taken = false;
            for (const OtherFilter& f : found) taken = taken || f.procedure == filter.procedure;
            if (!taken) found.push_back(filter);
        }
    }
    return found;
}

std::string MenuFor(const FilterNames& names)
{
    return names.category.empty() ? "<Image>/Filters" : "<Image>/Filters/" + names.category;
}

void Query()
{
    static const GimpParamDef filterArgs[] = {
        {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"), const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), RUN-WITH-LAST-VALS (2) }")},
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
        {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Input drawable")},
    };
    const std::string blurb = std::string(MF_DESCRIPTION) + ": transparent pixels take the foreground colour, opaque "
                              "ones the background colour";
    const std::string help = "Runs the " MF_NAME " filter plug-in through its Windows worker under Wine on the "
                             "selection of the drawable, with the context's colours. The filter shows no dialog, "
                             "so every run mode runs at once.";
    gimp_install_procedure(filterProcedure.c_str(), blurb.c_str(), help.c_str(), MF_NAME " developers", MF_COPYRIGHT,
                           MF_VERSION, MF_NAME, "RGB*, GRAY*", GIMP_PLUGIN, G_N_ELEMENTS(filterArgs), 0, filterArgs,
                           nullptr);
    gimp_plugin_menu_register(filterProcedure.c_str(), MenuFor({MF_CATEGORY, MF_NAME}).c_str());

    gimp_install_procedure(aboutProcedure.c_str(), "About " MF_NAME, "Shows the filter plug-in's own About box.",
                           MF_NAME " developers", MF_COPYRIGHT, MF_VERSION, "About " MF_NAME "\u2026", "",
                           GIMP_PLUGIN, 1, 0, filterArgs, nullptr);
    gimp_plugin_menu_register(aboutProcedure.c_str(), MenuFor({MF_CATEGORY, MF_NAME}).c_str());

    for (const OtherFilter& filter : OtherFilters()) {
        const std::string text = "Runs the filter plug-in " + filter.file + " through a Windows worker under Wine.";
        gimp_install_procedure(filter.procedure.c_str(), filter.names.name.c_str(), text.c_str(), "", "", "",
                               filter.names.name.c_str(), "RGB*, GRAY*", GIMP_PLUGIN, G_N_ELEMENTS(filterArgs), 0,
                               filterArgs, nullptr);
        gimp_plugin_menu_register(filter.procedure.c_str(), MenuFor(filter.names).c_str());
    }
}

// What the filter gets for the drawable: the buffer format GIMP reads and
// writes, and the host's picture it turns into.
struct Handover {
    const Babl* format = nullptr;
    bool floats = false;  // through 16 bits and back
    JobRequest request;
};

Handover HandoverFor(gint32 image, gint32 drawable)
{
    Handover h;
    const bool gray = gimp_drawable_is_gray(drawable);
    const bool alpha = gimp_drawable_has_alpha(drawable);
    const Babl* own = gimp_drawable_get_format(drawable);
    const GimpPrecision precision = gimp_image_get_precision(image);
    h.request.gray = gray;
    h.request.planes = (gray ? 1 : 3) + (alpha ? 1 : 0);
    const char* model = gray ? (alpha ? "Y'A" : "Y'") : (alpha ? "R'G'B'A" : "R'G'B'");
    // 8- and 16-bit gamma integers go to the host as they are; every other
    // precision as perceptual floats on the host's 16 bits, and back.
    if (precision == GIMP_PRECISION_U8_GAMMA || precision == GIMP_PRECISION_U16_GAMMA) {
        h.request.bits = precision == GIMP_PRECISION_U8_GAMMA ? 8 : 16;
        h.format = babl_format_with_space((std::string(model) + (h.request.bits == 8 ? " u8" : " u16")).c_str(), own);
    } else {
        h.request.bits = 16;
        h.floats = true;
        h.format = babl_format_with_space((std::string(model) + " float").c_str(), own);
    }
    return h;
}

// One filter run. Empty on success, else the message for GIMP.
std::string RunFilter(gint32 image, gint32 drawable, const std::string& plugin, bool ours, const std::string& title)
{
    gint x, y, w, h;
    if (!gimp_drawable_mask_intersect(drawable, &x, &y, &w, &h)) return "";  // nothing selected on this layer
    const gint width = gimp_drawable_width(drawable), height = gimp_drawable_height(drawable);
    std::string error;
    if (!FitsHost(width, height, &error)) return "the layer is too big for a filter: " + error;

    const std::filesystem::path prefix = Prefix();
    WorkerSetup setup;
    if (!PrepareWorker(plugin, prefix, &setup, &error)) return error;
    // GIMP kills a plug-in whose run is cancelled: its worker goes with it.
    setup.endsWithStarter = true;
    // A cancelled run was killed with its picture in memory: clear up after it.
    RemoveStaleWorkFolders(workFolderOwner);
    setup.folder = MakeWorkFolder(&error, workFolderOwner);
    if (setup.folder.empty()) return error;
    const std::string linked = LinkPlugin(setup.folder, setup.plugin);
    struct Tidy {
        std::string folder, link, plugin;
        ~Tidy()
        {
            if (link != plugin) unlink(link.c_str());
            rmdir(folder.c_str());
        }
    } tidy{setup.folder, linked, setup.plugin};
    setup.plugin = linked;

    double timeout = defaultTimeout;
    if (gchar* value = gimp_gimprc_query("matteforger-timeout")) {
        timeout = std::atof(value);
        g_free(value);
    }

    Handover handover = HandoverFor(image, drawable);
    JobRequest& request = handover.request;
    request.width = static_cast<std::uint32_t>(width);
    request.height = static_cast<std::uint32_t>(height);
    request.rect = {static_cast<std::int16_t>(y), static_cast<std::int16_t>(x), static_cast<std::int16_t>(y + h),
                 static_cast<std::int16_t>(x + w)};
    request.inPlace = ours;
    GimpRGB colours[2];
    gimp_context_get_foreground(&colours[0]);
    gimp_context_get_background(&colours[1]);
    const double components[2][3] = {{colours[0].r, colours[0].g, colours[0].b},
                                      {colours[1].r, colours[1].g, colours[1].b}};
    for (int k = 0; k < 3; ++k) {
        request.foreground[k] = ColourComponent(components[0][k]);
        request.background[k] = ColourComponent(components[1][k]);
    }

    gimp_progress_init(title.c_str());
    WorkerProcess worker(setup);
    if (!worker.Start(&error)) return error;  // it loads the plug-in while we read the pixels

    const JobLayout layout = LayoutFor(request);
    std::uint8_t* pixels = worker.Reserve(layout.total, &error);
    if (pixels == nullptr) return error;
    const std::size_t count = static_cast<std::size_t>(width) * height * request.planes;
    const GeglRectangle whole = {0, 0, width, height};
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    std::vector<float> floats;
    auto* original = reinterpret_cast<std::uint16_t*>(pixels + layout.originalAt);
    auto* host16 = reinterpret_cast<std::uint16_t*>(pixels);
    if (handover.floats) {
        floats.resize(count);
        gegl_buffer_get(buffer, &whole, 1.0, handover.format, floats.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
        for (std::size_t i = 0; i < count; ++i) host16[i] = FloatToHost16(floats[i]);
    } else if (request.bits == 16) {
        gegl_buffer_get(buffer, &whole, 1.0, handover.format, original, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
        const HostScale16& scale = SharedHostScale16();
        for (std::size_t i = 0; i < count; ++i) host16[i] = scale.ToHost(original[i]);
    } else {
        gegl_buffer_get(buffer, &whole, 1.0, handover.format, pixels, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    }
    g_object_unref(buffer);

    mfshared::Block* block = worker.Block();
    DescribeJob(request, layout, block);
    double shown = -1;
    const WorkerProcess::Answer answer = worker.Run(
        [block, &shown] {
            const std::int32_t total = block->progressTotal.load(std::memory_order_relaxed);
            const std::int32_t done = block->progressDone.load(std::memory_order_relaxed);
            const double fraction = total > 0 ? static_cast<double>(done) / total : 0;
            if (fraction >= shown + 0.01) {
                gimp_progress_update(fraction);
                shown = fraction;
            }
            // GIMP cancels a plug-in by ending its process; the worker ends with it.
            return false;
        },
        timeout);
    const std::string exit = answer.exitCode >= 0 ? " (worker exit code " + std::to_string(answer.exitCode) + ")" : "";
    switch (answer.outcome) {
        case WorkerProcess::Outcome::done: break;
        case WorkerProcess::Outcome::cannotStart: return "cannot use plug-in " + plugin + ": " + answer.message;
        case WorkerProcess::Outcome::crashed: return "the filter's worker crashed: " + answer.message + exit;
        case WorkerProcess::Outcome::hung: return "the filter hung: " + answer.message;
        case WorkerProcess::Outcome::cancelled: return "the filter was cancelled";
        case WorkerProcess::Outcome::failed: return "the worker could not run the filter: " + answer.message;
    }
    if (answer.result != 0) {
        const char* what = answer.result == -108     ? " (out of memory)"
                           : answer.result == -128   ? " (cancelled)"
                           : answer.result == -30100 ? " (bad parameters)"
                                                     : "";
        return "the filter reported error " + std::to_string(answer.result) + what + "; the layer is unchanged";
    }
    gimp_progress_update(1.0);

    // Back in GIMP's format, then only the selection's bounds through the shadow.
    std::uint8_t* result = pixels + layout.outAt;
    std::size_t sampleBytes = 1;
    if (handover.floats) {
        MergeBackFloat(reinterpret_cast<const std::uint16_t*>(result), floats.data(), count);
        result = reinterpret_cast<std::uint8_t*>(floats.data());
        sampleBytes = sizeof(float);
    } else if (request.bits == 16) {
        SharedHostScale16().MergeBack(reinterpret_cast<const std::uint16_t*>(result), original, count);
        result = reinterpret_cast<std::uint8_t*>(original);
        sampleBytes = 2;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(width) * request.planes * sampleBytes;
    const GeglRectangle bounds = {x, y, w, h};
    GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(drawable);
    gegl_buffer_set(shadow, &bounds, 0, handover.format,
                    result + static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x) * request.planes * sampleBytes,
                    static_cast<gint>(rowBytes));
    g_object_unref(shadow);
    gimp_drawable_merge_shadow(drawable, TRUE);
    gimp_drawable_update(drawable, x, y, w, h);
    return "";
}

// Asked for from the menu with a display to show it on: the plug-in's own
// About box through Wine. Otherwise (a script, no display) a GIMP message.
std::string About(GimpRunMode mode)
{
    const char* display = std::getenv("DISPLAY");
    if (mode != GIMP_RUN_INTERACTIVE || display == nullptr || *display == '\0') {
        gimp_message(MF_NAME " " MF_VERSION "\n" MF_DESCRIPTION "\n" MF_COPYRIGHT);
        return "";
    }
    const std::filesystem::path prefix = Prefix();
    WorkerSetup setup;
    std::string error;
    if (!PrepareWorker(DefaultPlugin(prefix).string(), prefix, &setup, &error)) return error;
    setup.endsWithStarter = true;
    setup.folder = MakeWorkFolder(&error, workFolderOwner);
    if (setup.folder.empty()) return error;
    std::string message;
    {
        WorkerProcess worker(setup);
        if (!worker.Start(&error)) {
            message = error;
        } else {
            const WorkerProcess::Answer answer = worker.About([] { return false; });
            if (answer.outcome != WorkerProcess::Outcome::done) message = "the About box failed: " + answer.message;
        }
    }
    rmdir(setup.folder.c_str());
    return message;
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
        gegl_init(nullptr, nullptr);
        const bool filter = procedure == filterProcedure || procedure.rfind(otherPrefix, 0) == 0;
        if (procedure == aboutProcedure) {
            error = About(count > 0 ? static_cast<GimpRunMode>(params[0].data.d_int32) : GIMP_RUN_NONINTERACTIVE);
        } else if (!filter || count < 3) {
            badCall = true;
        } else {
            // The filter has no dialog: interactive, non-interactive and
            // last-values runs are the same run.
            const GimpRunMode mode = static_cast<GimpRunMode>(params[0].data.d_int32);
            const gint32 image = params[1].data.d_image, drawable = params[2].data.d_drawable;
            std::string plugin = DefaultPlugin(Prefix()).string(), title = MF_NAME;
            bool ours = true;
            if (procedure != filterProcedure) {
                ours = false;
                plugin.clear();
                for (const OtherFilter& f : OtherFilters())
                    if (f.procedure == procedure) {
                        plugin = f.file;
                        title = f.names.name;
                    }
                if (plugin.empty()) error = "no filter plug-in for " + procedure + " in MATTEFORGER_FILTERS";
            }
            if (error.empty() && gimp_drawable_is_indexed(drawable)) error = "indexed layers cannot be filtered";
            if (error.empty()) error = RunFilter(image, drawable, plugin, ours, title);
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
