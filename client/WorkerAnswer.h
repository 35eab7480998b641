// How a worker call ended, and the one set of words every front end uses
// for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace matteforger {

enum class WorkerOutcome {
    done,         // the plug-in returned; result holds its code
    cannotStart,  // the worker never said ready (message says why)
    crashed,      // the worker ended during the job
    hung,         // no answer within the time limit: the worker was ended
    cancelled,    // cancel was asked and the worker was ended or answered cancelled
    failed,       // the worker answered with an error of its own
};

struct WorkerAnswer {
    WorkerOutcome outcome = WorkerOutcome::failed;
    int result = 0;     // the plug-in's result code, for done
    int exitCode = -1;  // the worker's exit code when it ended, -1 if it did not
    std::string message;
    // What the filter left behind, for done: the settings it wrote (its
    // dialog's or its run's choice, empty when none), its own error words
    // (after errReportString) and what it wanted that the host lacks.
    std::vector<std::uint8_t> settings;
    std::string said;
    std::vector<std::string> missing;
};

// What went wrong, for a front end's own outcome (an exit code, a GIMP
// status), and the words for it.
enum class Failure {
    none,            // done, and the plug-in said noErr
    unusablePlugin,  // no later picture can fare better
    crashed,
    hung,
    cancelled,
    workerError,
    pluginError,  // done, and the plug-in returned an error
};

struct Explained {
    Failure failure = Failure::none;
    std::string message;  // empty for none
};

// `pluginName` as the user named the plug-in.
Explained Explain(const WorkerAnswer& answer, const std::string& pluginName);

// "error -108 (memFullErr: out of memory)" for a plug-in's result code.
std::string DescribeResult(int result);

// A worker's words with the Windows codes they carry put into words: a
// system error "(error 193)" becomes ": not a Windows module this worker
// can load (error 193)", an exception code "illegal instruction (exception
// 0xc000001d)", and one as a plain number (3221225501) "0xc000001d (illegal
// instruction)". Codes not in the table stay as they are.
std::string WordsForWindowsCodes(const std::string& message);

}  // namespace matteforger
