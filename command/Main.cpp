// matteforger's run, loaded by its launcher (Launcher.cpp) once the
// arguments ask for pictures: turns pictures' transparency into masks with
// a filter plug-in. All file work happens here, natively, through libvips;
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

#include "command/Batch.h"
#include "command/ImageLibrary.h"
#include "command/Interrupt.h"
#include "command/Options.h"
#include "command/WorkerChoice.h"

using namespace matteforger;

namespace {

// The run's exit code.
int RunCommand(int argc, char** argv)
{
    Settings settings;
    if (const std::optional<int> ended = ParseOptions(argc, argv, &settings, LibrarySaverChecks())) return *ended;
    // Only now: a mistake in the arguments starts nothing.
    std::string why;
    if (!StartImageLibrary(&why)) {
        std::fprintf(stderr, "matteforger: cannot start the image library: %s\n", why.c_str());
        return ExitCode(Outcome::internalError);
    }
    if (settings.jobs == 0) settings.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    std::vector<PictureFiles> pictures;
    if (const std::optional<Outcome> refused = PlanPictures(settings, &pictures)) return ExitCode(*refused);
    WorkerCall call;
    PluginChoice plugin;
    if (const std::optional<Outcome> refused = ChooseWorker(settings.plugin, &call, &plugin)) return ExitCode(*refused);
    call.Setup().cancelled = &InterruptFlag();
    // A limit on file sizes shows as a failed write, not a death.
    signal(SIGXFSZ, SIG_IGN);

    CatchInterrupts();
    Batch batch(settings, plugin, std::move(pictures), call.Setup());
    return ExitCode(batch.Run());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int MatteforgerRun(int argc, char** argv)
{
    // Every picture's strict check runs on a thread of its own, and glibc
    // gives threads arenas of their own: over a long batch the heap then
    // grows with the pictures. Four arenas keep it flat, and are faster.
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 4);
    const int code = RunCommand(argc, argv);
    EndImageLibrary();
    return code;
}
