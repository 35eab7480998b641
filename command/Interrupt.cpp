#include "command/Interrupt.h"

#include <signal.h>

#include <initializer_list>

namespace matteforger {

namespace {

std::atomic<bool> interrupted{false};
void OnInterrupt(int) { interrupted.store(true); }

}  // namespace

void CatchInterrupts()
{
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGHUP, SIGQUIT, SIGTERM}) sigaction(signal, &action, nullptr);
    // A closed standard output is reported as a failed write, not a death.
    ::signal(SIGPIPE, SIG_IGN);
}

const std::atomic<bool>& InterruptFlag() { return interrupted; }

}  // namespace matteforger
