#include "command/WorkerChoice.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "client/InstallLayout.h"
#include "client/WorkerSetup.h"

namespace matteforger {

namespace fs = std::filesystem;

Outcome ChooseWorker(const std::string& given, WorkerSetup* setup, PluginChoice* choice)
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
    if (!PrepareWorker(choice->name, prefix, setup, &error)) {
        std::fprintf(stderr, "matteforger: %s\n", error.c_str());
        return Outcome::badPlugin;
    }
    return Outcome::written;
}

WorkFolder::~WorkFolder()
{
    if (!link_.empty()) unlink(link_.c_str());
    if (!path_.empty()) rmdir(path_.c_str());
}

bool WorkFolder::Make(std::string* error)
{
    // Named for this process, so a later run can take away what a run
    // killed outright (SIGKILL, the OOM killer) left here.
    RemoveStaleWorkFolders("command");
    path_ = MakeWorkFolder(error, "command");
    return !path_.empty();
}

std::string WorkFolder::LinkPlugin(const std::string& plugin)
{
    const std::string link = matteforger::LinkPlugin(path_, plugin);
    if (link != plugin) link_ = link;
    return link;
}

}  // namespace matteforger
