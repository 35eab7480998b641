// How one picture, and so the whole run, can end. One table gives each
// outcome its exit code and the words --help and the manual show for it.
#pragma once

#include <vector>

namespace matteforger {

enum class Outcome {
    written,
    internalError,
    badArguments,
    badPlugin,
    badPicture,
    pluginError,
    cannotWrite,
    workerCrashed,
    workerHung,
    noSharedMemory,
    cancelled,
};

struct OutcomeRow {
    Outcome outcome;
    int exitCode;
    const char* meaning;
};

// In exit-code order.
const std::vector<OutcomeRow>& OutcomeTable();
int ExitCode(Outcome outcome);

}  // namespace matteforger
