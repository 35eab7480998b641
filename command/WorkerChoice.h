// Which plug-in runs, in which worker under which Wine loader, and the
// folder the command and its workers share files in.
#pragma once

#include <string>

#include "client/WorkerProcess.h"
#include "command/Outcome.h"

namespace matteforger {

struct PluginChoice {
    std::string name;  // as the user named it, or the default one's path: for messages
    bool ours = false; // the default plug-in, which filters in place
};

// `given` empty: the plug-in installed beside the command. Fills the
// setup's machine, worker, loader and plug-in; says on standard error why
// it cannot when it cannot.
Outcome ChooseWorker(const std::string& given, WorkerSetup* setup, PluginChoice* choice);

// A folder of our own for the shared files (in memory when /dev/shm is
// there), removed with what the command put in it.
class WorkFolder {
public:
    WorkFolder() = default;
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    bool Make(std::string* error);
    const std::string& Path() const { return path_; }
    // The worker opens the plug-in through a plain short name in here:
    // Wine's single-byte file functions then cope with any name and length.
    // Returns the name to hand the worker.
    std::string LinkPlugin(const std::string& plugin);

private:
    std::string path_, link_;
};

}  // namespace matteforger
