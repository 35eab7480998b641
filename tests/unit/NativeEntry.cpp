/*
 * Passes each selector to HandleCall with a fresh CallState, and wraps a session whose leftovers
 * the destructor releases.
 */
#include "tests/unit/NativeEntry.h"

#include "base/LockedBlock.h"
#include "base/PluginHandle.h"
#include "entry/Call.h"
#include "entry/HandleSuite.h"

using namespace host;

namespace native {

void MF_CDECL PluginEntry(int16 selector, void* paramBlock, intptr* dataSlot, int16* result)
{
    CallState state;
    HandleCall(selector, paramBlock, dataSlot, result, &state);
}

Host::Host(int width, int height) : picture(width, height, 4, 1)
{
    // The cast wraps modulo 256: index 7 gives 270, stored as 14.
    for (std::size_t i = 0; i < picture.samples.size(); ++i)
        picture.samples[i] = static_cast<std::uint8_t>(i * 37 + 11);
    options.foreground = {65535, 0, 0};
    options.background = {0, 0, 65535};
    options.resultBefore = 0x5555;
    // The plug-in's own handles are under test here: a host suite only where a test brings one.
    session.Suites().OfferHandles(false);
    NewRun();
}

Host::~Host()
{
    DisposePluginHandle(static_cast<PluginHandle*>(Parameters()));
    const intptr slot = Slot();
    if (slot == 0) return;
    // The kind is read now, so a ScopedHostKind must outlive the Host, or the slot goes to the
    // wrong release function.
    if (CurrentHostKind() == hostFireworks) SuiteDisposeHandle(nullptr, reinterpret_cast<Handle>(slot));
    else FreeLockedBlock(reinterpret_cast<void*>(slot));
}

}  // namespace native
