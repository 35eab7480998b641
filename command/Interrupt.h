// Cancelling the run: Ctrl+C, a closed terminal or a dropped ssh session
// (SIGHUP), SIGTERM and SIGQUIT all end it the same way.
#pragma once

#include <atomic>

namespace matteforger {

void CatchInterrupts();

// Set once one of those signals came; never cleared.
const std::atomic<bool>& InterruptFlag();
inline bool Interrupted() { return InterruptFlag().load(); }

}  // namespace matteforger
