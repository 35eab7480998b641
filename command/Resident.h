// The resident front end: a process of the user's own, shown in ps as
// matteforger-resident with no arguments, that has loaded the run module
// (libvips and its libraries: most of a call's start) and keeps two spare
// children that have started libvips too and wait for a call. A later
// call's launcher hands the older spare its arguments, environment, current
// folder and standard input, output and error, passes on the signals it
// gets, and exits with the exit code the spare sends as soon as its work is
// done (before libvips shuts down); the resident forks the next spare.
//
// The resident itself starts no threads and never starts libvips (which
// does), so every fork is of a single-threaded process. It serves only
// calls of the same user (both sides check SO_PEERCRED), with the same
// install files, limits and environment (command/ResidentWire.h), through
// a socket in the idle workers' private folder (client/WorkerPark.h). It
// ends after MATTEFORGER_IDLE_SECONDS without a call, once its install
// changes, and after a cancelled call (a cancel keeps nothing).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace matteforger {

// The name the resident is started under: argv[0], and nothing after it.
inline constexpr const char* residentName = "matteforger-resident";

// Whether calls may use a resident and start one: not with
// MATTEFORGER_RESIDENT=0, nor when no idle time is kept.
bool ResidentWanted();

// What a call that may use a resident learns before its run: the name of
// the resident that serves it (empty when none can), and the environment
// and limits it started with (its run may change them, and the resident
// it starts must be the one later calls like it look for).
struct ResidentPlan {
    std::string module, name;
    std::vector<std::string> environment;
    std::vector<std::pair<unsigned long long, unsigned long long>> limits;
};
ResidentPlan PlanResident(const std::string& module);

// The call served by the resident: its exit code, or nothing when there is
// no resident to serve it (no call was handed over: the caller runs it).
std::optional<int> CallResident(const ResidentPlan& plan, int argc, char** argv);

// Starts the resident for later calls when none is there, detached, in a
// session of its own, with only the descriptors it needs.
void StartResident(const ResidentPlan& plan);

// Whether this process was started as the resident, and its life.
bool StartedAsResident(int argc, char** argv);
[[noreturn]] void RunResident(const std::string& module);

}  // namespace matteforger
