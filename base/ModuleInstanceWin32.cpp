/*
 * Defines the shared instance handle, null until one is stored.
 */
#include "base/ModuleInstance.h"

HINSTANCE moduleInstance = nullptr;
