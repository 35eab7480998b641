#include "command/WorkerChoice.h"

#include <cstdio>
#include <filesystem>

#include "client/InstallLayout.h"

namespace matteforger {

namespace fs = std::filesystem;

std::optional<Outcome> ChooseWorker(const std::string& given, WorkerCall* call, PluginChoice* choice)
{
    // The workers and the default plug-in sit beside the command: in the
    // prefix it is installed in, or the build tree laid out the same way.
    const fs::path self = OwnExecutable();
    if (self.empty()) {
        std::fprintf(stderr, "matteforger: cannot find its own executable (is /proc mounted?)\n");
        return Outcome::internalError;
    }
    const fs::path prefix = PrefixAbove(self, commandLevels);
    choice->ours = given.empty();
    choice->name = given.empty() ? DefaultPlugin(prefix).string() : given;
    std::string error;
    switch (call->Prepare(choice->name, prefix, "command", &error)) {
        case WorkerCall::Problem::none: return std::nullopt;
        case WorkerCall::Problem::plugin:
            std::fprintf(stderr, "matteforger: %s\n", error.c_str());
            return Outcome::badPlugin;
        case WorkerCall::Problem::folder:
            std::fprintf(stderr, "matteforger: %s\n", error.c_str());
            return Outcome::internalError;
    }
    return Outcome::internalError;
}

}  // namespace matteforger
