// Starting a worker process under Wine: fork and exec with its pipes, its
// standard error into a log, signals as a fresh process has them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace matteforger {

struct LaunchPlan {
    std::string loader;                    // the Wine loader, as named (looked up on PATH when bare)
    std::vector<std::string> arguments;    // after the loader: the worker and its arguments
    std::vector<std::string> environment;  // NAME=VALUE, the whole environment
    std::string folder;                    // its working folder
    int log = -1;                          // its standard error, when there is one
    // It dies with the thread that started it (PR_SET_PDEATHSIG), for a front
    // end that may be killed.
    bool endsWithStarter = false;
};

struct Launched {
    pid_t pid = -1;
    int toWorker = -1;    // its standard input
    int fromWorker = -1;  // its standard output
};

// Signals as a fresh process has them: every one at its default, none
// blocked. Only async-signal-safe calls, so a child between fork and exec
// may make it.
void PlainSignals();

// False with the reason when the loader cannot be run.
bool LaunchWorker(const LaunchPlan& plan, Launched* launched, std::string* error);

// Z:\... for a Linux path, as Wine's default Z: drive maps the root.
std::string WinePath(const std::string& linuxPath);

}  // namespace matteforger
