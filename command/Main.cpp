// matteforger's run, loaded by its launcher (Launcher.cpp) once the
// arguments ask for work: turns pictures' transparency into masks with a
// filter plug-in. All file work happens here, natively, through libvips;
// the plug-in runs in a Windows worker under Wine that keeps it loaded and
// filters in memory both sides share.
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/PropertyList.h"
#include "client/SettingsFile.h"
#include "client/TerminalText.h"
#include "client/WorkerProcess.h"
#include "command/Batch.h"
#include "command/ImageLibrary.h"
#include "command/Interrupt.h"
#include "command/Options.h"
#include "command/WorkerChoice.h"

using namespace matteforger;

namespace {

// The plug-in's About box, until the user closes it.
Outcome ShowAbout(const WorkerSetup& setup, const PluginChoice& plugin)
{
    WorkerProcess worker(setup);
    std::string error;
    if (!worker.Start(&error)) {
        std::fprintf(stderr, "matteforger: %s\n", error.c_str());
        return worker.LackedRoom() ? Outcome::noSharedMemory : Outcome::badPlugin;
    }
    const WorkerAnswer answer = worker.About([] { return Interrupted(); });
    const Explained explained = Explain(answer, QuoteName(plugin.name));
    switch (explained.failure) {
        case Failure::none:
            return Outcome::written;
        case Failure::cancelled:
            return Outcome::cancelled;
        case Failure::unusablePlugin:
            std::fprintf(stderr, "matteforger: %s\n", EscapeControls(explained.message).c_str());
            return Outcome::badPlugin;
        case Failure::crashed:
            std::fprintf(stderr, "matteforger: its About box: %s\n", EscapeControls(explained.message).c_str());
            return Outcome::workerCrashed;
        default:
            std::fprintf(stderr, "matteforger: its About box: %s\n", EscapeControls(explained.message).c_str());
            return Outcome::pluginError;
    }
}

// The run's exit code.
int RunCommand(int argc, char** argv)
{
    Settings settings;
    if (const std::optional<int> ended = ParseOptions(argc, argv, &settings, LibrarySaverChecks())) return *ended;
    // Only now: a mistake in the arguments starts nothing.
    std::string started;
    if (!StartImageLibrary(&started)) {
        std::fprintf(stderr, "matteforger: cannot start the image library: %s\n", started.c_str());
        return ExitCode(Outcome::internalError);
    }
    if (settings.jobs == 0) settings.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    std::vector<PictureFiles> pictures;
    if (!settings.about)
        if (const std::optional<Outcome> refused = PlanPictures(settings, &pictures)) return ExitCode(*refused);
    WorkerCall call;
    PluginChoice plugin;
    if (const std::optional<Outcome> refused = ChooseWorker(settings.plugin, &call, &plugin)) return ExitCode(*refused);
    std::optional<FilterKinds> properties;
    std::string filterOfSeveral;
    if (const std::optional<Outcome> refused =
            ChooseFilter(settings.filter, plugin, &call.Setup(), &properties, &filterOfSeveral))
        return ExitCode(*refused);
    call.Setup().cancelled = &InterruptFlag();
    CatchInterrupts();
    if (settings.about) return ExitCode(ShowAbout(call.Setup(), plugin));

    // Settings belong to the file the user named; its size is the checked copy's.
    PluginIdentity identity;
    std::string why;
    if (!IdentifyPlugin(call.Setup().plugin, &identity, &why)) {
        std::fprintf(stderr, "matteforger: cannot read plug-in %s: %s\n", QuoteName(plugin.name).c_str(), why.c_str());
        return ExitCode(Outcome::badPlugin);
    }
    const std::size_t slash = plugin.name.rfind('/');
    identity.fileName = slash == std::string::npos ? plugin.name : plugin.name.substr(slash + 1);
    if (!filterOfSeveral.empty()) identity.fileName += ": " + filterOfSeveral;
    RunOptions options;
    if (!settings.settingsFile.empty()) {
        if (!ReadSettingsFile(settings.settingsFile, identity, &options.settings, &why))
            return ExitCode(Usage("--settings " + QuoteName(settings.settingsFile) + ": " + why));
        options.haveSettings = true;
    }
    // A limit on file sizes shows as a failed write, not a death.
    signal(SIGXFSZ, SIG_IGN);

    Batch batch(settings, plugin, std::move(pictures), call.Setup(), std::move(options),
                properties ? &*properties : nullptr);
    const Outcome outcome = batch.Run();
    if (settings.saveSettingsFile.empty() || Interrupted()) return ExitCode(outcome);
    std::vector<std::uint8_t> chosen;
    if (!batch.Chosen(&chosen)) {
        std::fprintf(stderr, "matteforger: the plug-in wrote no settings, so %s was not written\n",
                     QuoteName(settings.saveSettingsFile).c_str());
        return ExitCode(outcome == Outcome::written ? Outcome::cannotWrite : outcome);
    }
    if (!WriteSettingsFile(settings.saveSettingsFile, identity, chosen, &why)) {
        std::fprintf(stderr, "matteforger: cannot write the settings to %s: %s\n",
                     QuoteName(settings.saveSettingsFile).c_str(), why.c_str());
        return ExitCode(outcome == Outcome::written ? Outcome::cannotWrite : outcome);
    }
    return ExitCode(outcome);
}

}  // namespace

// `ended`, when given, hears the exit code as soon as the run's work is
// done and its files are in place, before libvips shuts down: a resident's
// spare answers its caller then (command/Resident.h).
extern "C" __attribute__((visibility("default"))) int MatteforgerRun(int argc, char** argv, void (*ended)(int))
{
    // Every picture's strict check runs on a thread of its own, and glibc
    // gives threads arenas of their own: over a long batch the heap then
    // grows with the pictures. Four arenas keep it flat, and are faster.
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 4);
    const int code = RunCommand(argc, argv);
    if (ended != nullptr) {
        std::fflush(nullptr);
        ended(code);
    }
    EndImageLibrary();
    return code;
}

// A resident's spare (command/Resident.h) starts the library before its
// call comes; the call then finds it started, or the same words if it could not.
extern "C" __attribute__((visibility("default"))) int MatteforgerWarm()
{
    if (!StartImageLibrary()) return 1;
    LibraryLock();  // the cache off and the loaders restricted, as every call has them
    return 0;
}
