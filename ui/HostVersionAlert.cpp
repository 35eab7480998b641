/*
 * Tests the host's callback pointer and warns only when it is null.
 */
#include "ui/HostVersionAlert.h"

bool CheckAdvanceStateSupport(host::AdvanceStateProc advanceState)
{
    if (advanceState != nullptr) return true;
    ShowHostVersionAlert();
    return false;
}
