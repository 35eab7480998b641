// matteforger: turns pictures' transparency into masks with a filter
// plug-in. All file work happens here, natively, through libvips; the
// plug-in runs in a Windows worker under Wine that keeps it loaded and
// filters in memory both sides share.
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include <vips/vips8>

#include "command/Batch.h"
#include "command/Interrupt.h"
#include "command/Options.h"
#include "command/WorkerChoice.h"

using namespace matteforger;

namespace {

// The run's exit code.
int RunCommand(int argc, char** argv)
{
    Settings settings;
    if (const std::optional<int> ended = ParseOptions(argc, argv, &settings)) return *ended;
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

int main(int argc, char** argv)
{
    // Every picture's strict check runs on a thread of its own, and glibc
    // gives threads arenas of their own: over a long batch the heap then
    // grows with the pictures. Four arenas keep it flat, and are faster.
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 4);
    if (VIPS_INIT(argv[0]) != 0) {
        std::fprintf(stderr, "matteforger: cannot start the image library: %s\n", vips_error_buffer());
        return ExitCode(Outcome::internalError);
    }
    // The library's warnings name damage we report ourselves, once, as errors.
    g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {},
                      nullptr);
    const int code = RunCommand(argc, argv);
    vips_shutdown();
    return code;
}
