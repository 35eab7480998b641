/*
 * Blocks come from calloc, and their addresses sit in one set until freed, which gives both the
 * live count and the test for ownership. The dialogs and the ceiling just use shared variables.
 */
#include "tests/unit/NativeEdges.h"

#include <cstdlib>
#include <set>

#include "base/Allocation.h"
#include "base/LockedBlock.h"
#include "filter/MapKernelsInternal.h"
#include "ui/AboutBox.h"
#include "ui/HostVersionAlert.h"

namespace edges {

Shown shown;
int isaCeiling = -1;

namespace {
std::set<void*>& Live()
{
    static std::set<void*> live;
    return live;
}
}  // namespace

int LiveLockedBlocks() { return static_cast<int>(Live().size()); }

}  // namespace edges

void* NewLockedBlock(host::uint32 size)
{
    if (AllocationRefused(size)) return nullptr;
    // Zero still asks for one byte, as calloc may return null for an empty request.
    void* address = std::calloc(1, size > 0 ? size : 1);
    if (address == nullptr) return nullptr;
    edges::Live().insert(address);
    NoteAllocated(address, size);
    return address;
}

void FreeLockedBlock(void* address)
{
    // Null or a second free also stops here, before NoteReleased or free.
    if (edges::Live().erase(address) == 0) return;  // not one of ours: as GlobalHandle finds none
    NoteReleased(address);
    std::free(address);
}

void ShowAboutBox(const host::AboutRecord* about)
{
    ++edges::shown.aboutBoxes;
    edges::shown.lastAbout = about;
}

void ShowHostVersionAlert() { ++edges::shown.hostVersionAlerts; }

int IsaCeilingSetting() { return edges::isaCeiling; }
