// Which plug-in runs: the one the user asked for, or the one installed
// beside the command, set up as the run's worker call (client/WorkerCall.h).
#pragma once

#include <optional>
#include <string>

#include "client/PropertyList.h"
#include "client/WorkerCall.h"
#include "command/Outcome.h"

namespace matteforger {

struct PluginChoice {
    std::string name;   // as the user named it, or the default one's path: for messages
    bool ours = false;  // the default plug-in, which filters in place
};

// `given` empty: the plug-in installed beside the command. Prepares `call`
// for it; on failure says on standard error why and returns the outcome.
std::optional<Outcome> ChooseWorker(const std::string& given, WorkerCall* call, PluginChoice* choice);

// Which filter of the chosen file runs: the one `filter` names, or the only
// one; its entry point goes to the worker. `kinds` gets what its property
// list takes, or stays null when the file has none (then every picture is
// tried). `ofSeveral` gets the filter's name when the file holds several
// (settings belong to that filter), else stays empty. On a mistake says on
// standard error why (naming the filters the file holds) and returns the
// outcome.
std::optional<Outcome> ChooseFilter(const std::string& filter, const PluginChoice& choice, WorkerSetup* setup,
                                    std::optional<FilterKinds>* kinds, std::string* ofSeveral);

}  // namespace matteforger
