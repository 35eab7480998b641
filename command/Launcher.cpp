// matteforger: the command's front door. Loading libvips and the hundred
// libraries it links takes 40 ms or more before main runs, four times a
// small tool's whole call; so this program links none of them. It reads
// the arguments itself and answers --help, --version and mistakes at once;
// any picture's run is in lib/matteforger/run/matteforger-run.so beside
// the workers, loaded only then: by a resident front end that has it loaded
// already (command/Resident.h) when there is one, else by this process.
#include <dlfcn.h>

#include <cstdio>
#include <optional>
#include <string>

#include "client/InstallLayout.h"
#include "client/TerminalText.h"
#include "command/Options.h"
#include "command/Outcome.h"
#include "command/Resident.h"

using namespace matteforger;

int main(int argc, char** argv)
{
    // From the install this program stands in, as the workers are found.
    const std::string run =
        (WindowsSideFolder(PrefixAbove(OwnExecutable(), commandLevels)) / "run" / "matteforger-run.so").string();
    if (StartedAsResident(argc, argv)) RunResident(run);
    Settings settings;
    if (const std::optional<int> ended = ParseOptions(argc, argv, &settings)) return *ended;
    const bool resident = ResidentWanted();
    const ResidentPlan plan = resident ? PlanResident(run) : ResidentPlan();
    if (resident)
        if (const std::optional<int> served = CallResident(plan, argc, argv)) return *served;
    void* module = dlopen(run.c_str(), RTLD_NOW | RTLD_LOCAL);
    using Run = int (*)(int, char**, void (*)(int));
    Run entry = module != nullptr ? reinterpret_cast<Run>(dlsym(module, "MatteforgerRun")) : nullptr;
    if (entry == nullptr) {
        const char* why = dlerror();
        std::fprintf(stderr, "matteforger: cannot load %s: %s (a broken install: reinstall matteforger)\n",
                     EscapeControls(run).c_str(), why != nullptr ? EscapeControls(why).c_str() : "no entry point");
        return ExitCode(Outcome::internalError);
    }
    const int code = entry(argc, argv, nullptr);
    // For the calls after this one; a cancel keeps nothing.
    if (resident && code != ExitCode(Outcome::cancelled)) StartResident(plan);
    return code;
}
