#include "client/WorkerCall.h"

#include <unistd.h>

namespace matteforger {

WorkerCall::Problem WorkerCall::Prepare(const std::string& plugin, const std::filesystem::path& prefix,
                                        const std::string& owner, std::string* error)
{
    setup_.pluginName = plugin;
    if (!PrepareWorker(plugin, prefix, &setup_, error)) return Problem::plugin;
    // What runs killed outright (SIGKILL, the OOM killer, GIMP's cancel) left.
    RemoveStaleWorkFolders(owner);
    setup_.folder = MakeWorkFolder(error, owner);
    if (setup_.folder.empty()) return Problem::folder;
    const std::string linked = LinkPlugin(setup_.folder, setup_.plugin);
    if (linked != setup_.plugin) link_ = linked;
    setup_.plugin = linked;
    return Problem::none;
}

WorkerCall::~WorkerCall()
{
    if (!link_.empty()) unlink(link_.c_str());
    if (!setup_.folder.empty()) rmdir(setup_.folder.c_str());
}

}  // namespace matteforger
