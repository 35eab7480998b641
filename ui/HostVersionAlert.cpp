#include "ui/HostVersionAlert.h"

// The warning message is not built yet: only the check.
bool CheckAdvanceStateSupport(host::AdvanceStateProc advanceState, HINSTANCE) { return advanceState != nullptr; }
