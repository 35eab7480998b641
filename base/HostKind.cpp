/*
 * Holds the one shared host kind, hostOther until another is stored.
 */
#include "base/HostKind.h"

std::atomic<HostKind> hostKind{hostOther};
