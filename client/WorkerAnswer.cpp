#include "client/WorkerAnswer.h"

#include "hostapi/ResultCodes.h"

namespace matteforger {

std::string DescribeResult(int result)
{
    const host::ResultCode* row = host::FindResultCode(result);
    std::string text = "error " + std::to_string(result);
    if (row != nullptr) text += std::string(" (") + row->name + ": " + row->meaning + ")";
    return text;
}

Explained Explain(const WorkerAnswer& answer, const std::string& pluginName)
{
    const std::string exit = answer.exitCode >= 0 ? " (worker exit code " + std::to_string(answer.exitCode) + ")" : "";
    switch (answer.outcome) {
        case WorkerOutcome::done: break;
        case WorkerOutcome::cannotStart:
            return {Failure::unusablePlugin, "cannot use plug-in " + pluginName + ": " + answer.message};
        case WorkerOutcome::crashed: return {Failure::crashed, answer.message + exit};
        case WorkerOutcome::hung: return {Failure::hung, answer.message};
        case WorkerOutcome::cancelled: return {Failure::cancelled, "cancelled"};
        case WorkerOutcome::failed:
            return {Failure::workerError, "the worker could not run the plug-in: " + answer.message};
    }
    if (answer.result == host::noErr) return {};
    // A positive result: the plug-in has shown its own message already.
    if (answer.result > 0) return {Failure::pluginError, "the plug-in stopped with an error it reported itself"};
    return {Failure::pluginError, "the plug-in reported " + DescribeResult(answer.result)};
}

}  // namespace matteforger
