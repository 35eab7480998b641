// Which plug-in runs: the one the user asked for, or the one installed
// beside the command, set up as the run's worker call (client/WorkerCall.h).
#pragma once

#include <optional>
#include <string>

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

}  // namespace matteforger
