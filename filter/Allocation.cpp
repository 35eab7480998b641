#include "filter/Allocation.h"

const AllocationObserver* allocationObserver = nullptr;
