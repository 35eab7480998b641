#include "gimp/FilterRun.h"

#include <libgimp/gimp.h>

#include <cstdlib>

#include "client/Clock.h"
#include "client/InstallLayout.h"
#include "client/SettingsFile.h"
#include "client/WorkerCall.h"
#include "client/WorkerProcess.h"
#include "gimp/Filters.h"

namespace matteforger::gimpfront {

namespace {

double Timeout()
{
    double timeout = defaultTimeout;
    if (gchar* value = gimp_gimprc_query("matteforger-timeout")) {
        timeout = std::atof(value);
        g_free(value);
    }
    return timeout;
}

}  // namespace

ModePlan PlanFor(bool interactive, bool display)
{
    ModePlan plan;
    plan.dialog = interactive && display;
    plan.keep = interactive;
    return plan;
}

std::vector<std::uint8_t> ToKeep(const std::string& plugin, const std::vector<std::uint8_t>& settings)
{
    PluginIdentity identity;
    std::string why;
    if (settings.empty() || !IdentifyPlugin(plugin, &identity, &why)) return {};
    return EncodeSettings(identity, settings);
}

bool FromKept(const std::string& plugin, const std::vector<std::uint8_t>& kept, std::vector<std::uint8_t>* settings)
{
    PluginIdentity identity;
    std::string why;
    return !kept.empty() && IdentifyPlugin(plugin, &identity, &why) && DecodeSettings(kept, identity, settings, &why);
}

bool HaveDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

std::string GimprcFilterFolders()
{
    std::string folders;
    if (gchar* value = gimp_gimprc_query(foldersSetting.c_str())) {
        folders = value;
        g_free(value);
    }
    return folders;
}

std::string RunFilter(LayerRun run, const std::function<GeglBuffer*()>& shadow, std::vector<std::uint8_t>* wrote)
{
    JobRequest& request = run.handover.request;
    std::string error;
    if (!FitsHost(request.width, request.height, &error)) return "the layer is too big for a filter: " + error;
    WorkerCall call;
    // Another filter runs from a private copy of the file that was checked:
    // nothing can swap it between the check and the run.
    const WorkerCall::Source source = run.ours ? WorkerCall::Source::linked : WorkerCall::Source::trustedCopy;
    if (call.Prepare(run.plugin, Prefix(), workFolderOwner, &error, source) != WorkerCall::Problem::none) return error;
    call.Setup().entryPoint = run.entryPoint;

    request.rect = {static_cast<std::int16_t>(run.bounds.y), static_cast<std::int16_t>(run.bounds.x),
                    static_cast<std::int16_t>(run.bounds.y + run.bounds.height),
                    static_cast<std::int16_t>(run.bounds.x + run.bounds.width)};
    request.inPlace = run.ours;
    request.selection = run.selection != nullptr;
    for (int k = 0; k < 3; ++k) {
        request.foreground[k] = ColourComponent(run.foreground[k]);
        request.background[k] = ColourComponent(run.background[k]);
    }

    // GIMP 2.10 takes progress from the plug-in's main thread: every call
    // below is made from it, while the worker client waits. Until the
    // plug-in tells how far it is, the bar pulses.
    gimp_progress_init(run.title.c_str());
    bool measured = false;
    double pulsed = 0;
    const auto pulse = [&measured, &pulsed] {
        if (measured || Now() < pulsed + 0.1) return;
        gimp_progress_pulse();
        pulsed = Now();
    };
    WorkerSetup& setup = call.Setup();
    // A kept worker takes the next call at once. GIMP ends a cancelled
    // plug-in by killing it; a worker then sees its input end mid-job and
    // quits, and the layer stays as it was.
    setup.idleSeconds = gimpIdleSeconds;
    bool settingUp = false;
    setup.wineWatch.notice = [&settingUp](const std::string&) {
        settingUp = true;
        gimp_progress_set_text(firstRunText.c_str());
    };
    setup.wineWatch.tick = pulse;
    WorkerProcess worker(setup);
    const bool started = worker.Start(&error);  // it loads the plug-in while we read the pixels
    if (settingUp) gimp_progress_set_text(run.title.c_str());
    if (!started) return error;
    JobBuffers buffers;
    if (!worker.Prepare(request, &buffers, &error)) return error;
    if (!ReadLayer(run.layer, run.handover, &worker, buffers, &error)) return error;
    if (run.selection != nullptr &&
        !ReadSelection(run.selection, run.offsetX, run.offsetY, run.handover, &worker, buffers, &error))
        return error;

    RunOptions options;
    options.dialog = run.dialog;
    options.haveSettings = run.haveSettings;
    options.settings = run.settings;
    double shown = -1;
    const WorkerAnswer answer = worker.Run(
        options,
        [&shown, &measured](std::int32_t done, std::int32_t total) {
            if (total <= 0) return;
            measured = true;
            const double fraction = static_cast<double>(done) / total;
            if (fraction >= shown + 0.01) {
                gimp_progress_update(fraction);
                shown = fraction;
            }
        },
        // Polled while the worker starts and runs: a cancel never comes
        // (GIMP kills the plug-in instead), so it only keeps the bar alive.
        [&pulse] {
            pulse();
            return false;
        },
        Timeout());
    const Explained explained = Explain(answer, run.plugin);
    if (explained.failure == Failure::pluginError) return explained.message + "; the layer is unchanged";
    if (explained.failure != Failure::none) return explained.message;
    gimp_progress_update(1.0);
    WriteBack(run.layer, shadow(), run.handover, buffers, run.bounds);
    *wrote = answer.settings;
    return "";
}

std::string ShowAbout(bool interactive, const AboutOf& about)
{
    const bool ours = about.plugin.empty();
    if (!interactive || !HaveDisplay()) {
        gimp_message(ours ? MF_NAME " " MF_VERSION "\n" MF_DESCRIPTION "\n" MF_COPYRIGHT : about.text.c_str());
        return "";
    }
    WorkerCall call;
    std::string error;
    // Another filter's box, like its runs, from a private copy of the checked file.
    const std::string plugin = ours ? DefaultPlugin(Prefix()).string() : about.plugin;
    if (call.Prepare(plugin, Prefix(), workFolderOwner, &error,
                     ours ? WorkerCall::Source::linked : WorkerCall::Source::trustedCopy) != WorkerCall::Problem::none)
        return error;
    call.Setup().entryPoint = about.entryPoint;
    call.Setup().endsWithStarter = true;
    WorkerProcess worker(call.Setup());
    if (!worker.Start(&error)) return error;
    const WorkerAnswer answer = worker.About([] { return false; });
    if (answer.outcome != WorkerOutcome::done) return "the About box failed: " + answer.message;
    return "";
}

}  // namespace matteforger::gimpfront
