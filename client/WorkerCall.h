// One front end's call of a plug-in, set up the one way: the worker and
// loader for the plug-in's machine, the owner's stale work folders swept, a
// work folder of the call's own with the plug-in linked into it. Undone when
// the object goes. The command makes one per run, GIMP one per procedure call.
#pragma once

#include <filesystem>
#include <string>

#include "client/WorkerSetup.h"

namespace matteforger {

class WorkerCall {
public:
    enum class Problem {
        none,
        plugin,  // the plug-in cannot be used, or its worker is missing
        folder,  // no work folder could be made
    };
    // How the worker gets the plug-in file.
    enum class Source {
        linked,       // through a link to the file the user named
        trustedCopy,  // a private copy of it, made only when the file and its folders are the user's or root's
                      // alone: what runs is what was checked
    };

    WorkerCall() = default;
    ~WorkerCall();
    WorkerCall(const WorkerCall&) = delete;
    WorkerCall& operator=(const WorkerCall&) = delete;

    // `plugin` as the user named it; `prefix` the install prefix its workers
    // are found under; `owner` names the work folder ("command", "gimp"), so
    // that a later call can tell one whose process was killed. On a problem
    // `error` says what.
    Problem Prepare(const std::string& plugin, const std::filesystem::path& prefix, const std::string& owner,
                    std::string* error, Source source = Source::linked);

    // What a WorkerProcess for this call starts from; a front end sets
    // `cancelled` and `endsWithStarter` on it.
    WorkerSetup& Setup() { return setup_; }
    const WorkerSetup& Setup() const { return setup_; }

private:
    WorkerSetup setup_;
    std::string link_;  // the plug-in's link or copy in the folder, when one was made
};

}  // namespace matteforger
