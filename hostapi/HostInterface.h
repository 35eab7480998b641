// The filter host interface as Matteforger sees it: records, callbacks,
// selectors, result codes and image modes. Declared by us from the binary
// layout hosts use on Windows; every offset the plug-in touches is asserted
// below, so a wrong declaration fails the build instead of corrupting a host.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
// A plug-in and its host must agree on who clears the arguments off the stack, and on 32-bit
// Windows a build switch can change the default, so the convention is spelled out on every
// function pointer type. 64-bit Windows has one ordinary convention for C functions, hence the
// empty macro there.
#define MF_CDECL __cdecl
#else
#define MF_CDECL
#endif

namespace host {

// ---- Scalars and small records -------------------------------------------

using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using Boolean = unsigned char;   // true is written as 1
using OSErr = int16;
using OSType = uint32;
using Fixed = int32;             // 16.16
using Handle = void*;            // opaque; ours is a pointer to a master record
using Ptr = char*;
using intptr = std::intptr_t;

// v comes before h, so Point{10, 20} has v = 10 and h = 20. Both members have the same type, so
// the compiler won't object to swapped arguments.
struct Point {
    int16 v;
    int16 h;
};

// The order is top, left, bottom, right, unlike the Win32 RECT, which starts with left and uses
// 32-bit members. Convert field by field; copying the bytes from one to the other gives wrong
// edges.
struct Rect {
    int16 top;
    int16 left;
    int16 bottom;
    int16 right;
};

// The 32-bit counterpart of Point, in the same v, h order. The two differ in size, so neither can
// be cast to the other.
struct VPoint {
    int32 v;
    int32 h;
};

struct VRect {
    int32 top;
    int32 left;
    int32 bottom;
    int32 right;
};

// Three 16-bit members and no padding give 6 bytes with 2-byte alignment. In FilterRecord the
// background at 30 therefore runs straight into the foreground at 36 on 32-bit.
struct RGBColor {
    uint16 red;
    uint16 green;
    uint16 blue;
};

using FilterColor = unsigned char[4];

struct PlugInMonitor {
    Fixed gamma, redX, redY, greenX, greenY, blueX, blueY, whiteX, whiteY, ambient;
};

// The window handle is kept as a pointer-wide integer, so this header needs no Windows header of
// its own.
struct PlatformData {
    intptr hwnd;
};

// The size check catches padding and the offset checks catch reordering. Swapping two members of
// one type leaves the size unchanged, so both kinds are needed.
static_assert(sizeof(Point) == 4 && offsetof(Point, v) == 0 && offsetof(Point, h) == 2);
static_assert(sizeof(Rect) == 8 && offsetof(Rect, top) == 0 && offsetof(Rect, left) == 2 &&
              offsetof(Rect, bottom) == 4 && offsetof(Rect, right) == 6);
static_assert(sizeof(RGBColor) == 6 && offsetof(RGBColor, red) == 0 &&
              offsetof(RGBColor, green) == 2 && offsetof(RGBColor, blue) == 4);
static_assert(sizeof(VPoint) == 8 && offsetof(VPoint, v) == 0 && offsetof(VPoint, h) == 4);
static_assert(sizeof(VRect) == 16 && offsetof(VRect, top) == 0 && offsetof(VRect, left) == 4 &&
              offsetof(VRect, bottom) == 8 && offsetof(VRect, right) == 12);
// Ten fields of four bytes each; with one member type there is no padding to look for, so the
// total is enough to pin the spacing.
static_assert(sizeof(PlugInMonitor) == 40);
static_assert(sizeof(PlatformData) == sizeof(void*) && offsetof(PlatformData, hwnd) == 0);

// ---- Callbacks (cdecl on 32-bit Windows) ----------------------------------

using TestAbortProc = Boolean(MF_CDECL*)();
using ProgressProc = void(MF_CDECL*)(int32 done, int32 total);
using AdvanceStateProc = OSErr(MF_CDECL*)();
using HostProc = void(MF_CDECL*)(int16 selector, intptr* data);
using ProcessEventProc = void(MF_CDECL*)(void* event);
// Only pointers to these two records appear in the callback types that follow, so forward
// declarations suffice and the full definitions can wait until their member types are known.
struct PSPixelMap;
struct ColorServicesInfo;
using DisplayPixelsProc = OSErr(MF_CDECL*)(const PSPixelMap* source, const VRect* srcRect, int32 dstRow,
                                           int32 dstCol, void* platformContext);
using ColorServicesProc = OSErr(MF_CDECL*)(ColorServicesInfo* info);
using GetPropertyProc = OSErr(MF_CDECL*)(OSType signature, OSType key, int32 index, intptr* simpleProperty,
                                         Handle* complexProperty);

using NewPIHandleProc = Handle(MF_CDECL*)(int32 size);
using DisposePIHandleProc = void(MF_CDECL*)(Handle h);
using GetPIHandleSizeProc = int32(MF_CDECL*)(Handle h);
using SetPIHandleSizeProc = OSErr(MF_CDECL*)(Handle h, int32 newSize);
using LockPIHandleProc = Ptr(MF_CDECL*)(Handle h, Boolean moveHigh);
using UnlockPIHandleProc = void(MF_CDECL*)(Handle h);
using RecoverSpaceProc = void(MF_CDECL*)(int32 size);

// ---- HandleProcs (natural alignment) --------------------------------------

struct HandleProcs {
    // The two 16-bit members fill four bytes. On 64-bit another four bytes of padding follow,
    // which puts newProc at 8. That holds only under natural alignment, so this record must stay
    // outside the pack(4) region below, where newProc would slide to 4.
    int16 handleProcsVersion;
    // Eight pointers follow in this declaration. Slots are found by position alone, so a reader of
    // a host's table relies on this count to know how far the host filled it.
    int16 numHandleProcs;
    NewPIHandleProc newProc;
    DisposePIHandleProc disposeProc;
    GetPIHandleSizeProc getSizeProc;
    SetPIHandleSizeProc setSizeProc;
    // A handle isn't the address of its data. The data pointer comes from this call, and
    // unlockProc ends its use; changing the size through setSizeProc may move the block, so an
    // address taken earlier shouldn't be kept across it.
    LockPIHandleProc lockProc;
    UnlockPIHandleProc unlockProc;
    // Takes a byte count and returns nothing, so a caller can't learn from it whether space was
    // found; the next allocation tells.
    RecoverSpaceProc recoverSpaceProc;
    // Has the same function type as disposeProc, so mixing up the two slots would compile. The
    // offset checks, 8 and 32 on 32-bit, are what tell them apart.
    DisposePIHandleProc disposeRegularHandleProc;
};

// ---- The host's other suites (natural alignment) ----------------------------
// What a host hands a filter beside the handle suite. We only host through
// these (hostkit/HostSuites.cpp); the plug-in itself never calls them.

using BufferID = void*;
using AllocateBufferProc = OSErr(MF_CDECL*)(int32 size, BufferID* bufferID);
using LockBufferProc = Ptr(MF_CDECL*)(BufferID bufferID, Boolean moveHigh);
using UnlockBufferProc = void(MF_CDECL*)(BufferID bufferID);
using FreeBufferProc = void(MF_CDECL*)(BufferID bufferID);
using BufferSpaceProc = int32(MF_CDECL*)();
using ReserveSpaceProc = OSErr(MF_CDECL*)(int32 size);
using AllocateBufferProc64 = OSErr(MF_CDECL*)(int64 size, BufferID* bufferID);
using BufferSpaceProc64 = int64(MF_CDECL*)();

// The newer entries are appended, so the first five pointers keep their places and code that knows
// just those can read either form of the table. Check the version or count before touching
// reserveProc or anything after it.
struct BufferProcs {
    int16 bufferProcsVersion;
    int16 numBufferProcs;
    // The buffer comes back as an opaque ID through the second argument, while the return value
    // carries the error. The ID becomes an address only through lockProc.
    AllocateBufferProc allocateProc;
    LockBufferProc lockProc;
    UnlockBufferProc unlockProc;
    FreeBufferProc freeProc;
    BufferSpaceProc spaceProc;
    ReserveSpaceProc reserveProc;        // the three the newer version adds
    // The int32 size of allocateProc ends at 2,147,483,647 bytes; this one takes an int64 for
    // larger blocks. Both hand back the same BufferID type, so locking and freeing go through the
    // same slots.
    AllocateBufferProc64 allocateProc64;
    BufferSpaceProc64 spaceProc64;
};

using CountPIResourcesProc = int16(MF_CDECL*)(OSType type);
using GetPIResourceProc = Handle(MF_CDECL*)(OSType type, int16 index);
using DeletePIResourceProc = void(MF_CDECL*)(OSType type, int16 index);
using AddPIResourceProc = OSErr(MF_CDECL*)(OSType type, Handle data);

// Resources are addressed by a type code and an index within that type. addProc reports failure
// through its OSErr, but deleteProc returns nothing, so a caller that must know the outcome can
// compare countProc before and after.
struct ResourceProcs {
    int16 resourceProcsVersion;
    int16 numResourceProcs;
    CountPIResourcesProc countProc;
    GetPIResourceProc getProc;
    DeletePIResourceProc deleteProc;
    AddPIResourceProc addProc;
};

using SetPropertyProc = OSErr(MF_CDECL*)(OSType signature, OSType key, int32 index, intptr simpleProperty,
                                         Handle complexProperty);

// The getter takes pointers to both value slots and the setter takes the values themselves. A
// property is either a simple integer or a complex Handle, and the signature and key decide which
// slot matters.
struct PropertyProcs {
    int16 propertyProcsVersion;
    int16 numPropertyProcs;
    GetPropertyProc getPropertyProc;
    SetPropertyProc setPropertyProc;
};

// Masks form a singly linked list through next. On 64-bit the members end at 28, and the pointer
// alignment rounds the record up to 32 bytes.
struct PSPixelMask {
    PSPixelMask* next;
    void* maskData;
    int32 rowBytes;
    int32 colBytes;
    int32 maskDescription;
};

// The strides place a sample at row * rowBytes + col * colBytes + plane * planeBytes from
// baseAddr. For interleaved 8-bit RGB, 100 pixels wide and unpadded, they are 300, 3 and 1, so row
// 2, column 5, plane 1 lies at 600 + 15 + 1 = 616.
struct PSPixelMap {
    int32 version;
    VRect bounds;
    // 32 bits wide here, while FilterRecord::imageMode has 16, so the field must be assigned
    // rather than copied as raw bytes from the record.
    int32 imageMode;
    int32 rowBytes;
    int32 colBytes;
    int32 planeBytes;
    void* baseAddr;
    PSPixelMask* mat;    // version 1 on
    PSPixelMask* masks;
    int32 maskPhaseRow;
    int32 maskPhaseCol;
};

// One slot with three readings; the selector in the enclosing ColorServicesInfo decides which
// member is live. On 64-bit specialColorID covers four of the eight bytes, so the rest means
// nothing when that member is used.
union ColorServicesSelectorParameter {
    // A Str255 starts with a length byte, followed by up to 255 characters, and needs no
    // terminating zero. C string functions would take the length for the first character.
    unsigned char* pickerPrompt;  // a Str255
    Point* globalSamplePoint;
    int32 specialColorID;
};

// Two reserved pointers and the final union make the record grow from 36 bytes on 32-bit to 56 on
// 64-bit. The six small members before the pointers end at 12 in both, and 64-bit pads that to 16.
struct ColorServicesInfo {
    int32 infoSize;
    int16 selector;
    int16 sourceSpace;
    int16 resultSpace;
    Boolean resultGamutInfoValid;
    Boolean resultInGamut;
    void* reservedSourceSpaceInfo;
    void* reservedResultSpaceInfo;
    // There is one set of components for both the source and the result space, so a caller that
    // still needs the source colour copies it before the call.
    int16 colorComponents[4];
    void* reserved;
    ColorServicesSelectorParameter selectorParameter;
};

// Unlike the pixel map, strides here count bits. For interleaved 8-bit RGB, 100 pixels wide,
// colBits is 24, rowBits 2400 and depth 8; a bitOffset of 8 selects the second plane. Passing byte
// strides would be wrong by a factor of eight.
struct PixelMemoryDesc {
    void* data;
    int32 rowBits;
    int32 colBits;
    int32 bitOffset;
    int32 depth;
};

// The ratio of the two rectangles is the scale: a 200 by 200 source with a 100 by 100 destination
// asks for half size, and equal sizes ask for no scaling.
struct PSScaling {
    VRect sourceRect;
    VRect destinationRect;
};

using ChannelReadPort = void*;
using ChannelWritePort = void*;
using ReadPixelsProc = OSErr(MF_CDECL*)(ChannelReadPort port, const PSScaling* scaling, const VRect* writeRect,
                                        const PixelMemoryDesc* destination, VRect* wroteRect);
using WriteBasePixelsProc = OSErr(MF_CDECL*)(ChannelWritePort port, const VRect* writeRect,
                                             const PixelMemoryDesc* source);
using ReadPortForWritePortProc = OSErr(MF_CDECL*)(ChannelReadPort* readPort, ChannelWritePort writePort);

// Read and write ports are both plain void*, so the compiler accepts one in place of the other.
// readPortForWritePortProc is the way from a write port to a matching read port.
struct ChannelPortProcs {
    int16 channelPortProcsVersion;
    int16 numChannelPortProcs;
    // The area asked for is writeRect; the area delivered comes back in wroteRect. A caller goes
    // by the latter, since the two are separate arguments and may differ.
    ReadPixelsProc readPixelsProc;
    WriteBasePixelsProc writeBasePixelsProc;
    ReadPortForWritePortProc readPortForWritePortProc;
};

// Descriptors: what a filter writes at the end of a run so the run can be
// repeated (a script, the last values), and reads back at the next.
using PIWriteDescriptor = void*;
using PIReadDescriptor = void*;
using DescriptorKeyID = uint32;
using DescriptorTypeID = uint32;

// No member is a pointer, so the layout is the same on 32-bit and 64-bit: two codes in 8 bytes,
// 256 bytes of name, then three 4-byte members, 276 bytes in all.
struct PIDescriptorSimpleReference {
    DescriptorTypeID desiredClass;
    DescriptorTypeID keyForm;
    // A struct and not a union: all four members have their own storage whatever keyForm says, and
    // keyForm tells the reader which of them carry meaning.
    struct {
        unsigned char name[256];  // a Str255
        int32 index;
        DescriptorTypeID type;
        DescriptorTypeID value;
    } keyData;
};

using OpenWriteDescriptorProc = PIWriteDescriptor(MF_CDECL*)();
using CloseWriteDescriptorProc = OSErr(MF_CDECL*)(PIWriteDescriptor descriptor, Handle* descriptorHandle);
using PutIntegerProc = OSErr(MF_CDECL*)(PIWriteDescriptor descriptor, DescriptorKeyID key, int32 data);
using PutFloatProc = OSErr(MF_CDECL*)(PIWriteDescriptor descriptor, DescriptorKeyID key, const double* data);
using PutUnitFloatProc = OSErr(MF_CDECL*)(PIWriteDescriptor descriptor, DescriptorKeyID key, DescriptorTypeID unit,
                                          const double* data);
using PutBooleanProc = OSErr(MF_CDECL*)(PIWriteDescriptor descriptor, DescriptorKeyID key, Boolean data);
using PutTextProc = OSErr(MF_CDECL*)(PIWriteDescriptor descriptor, DescriptorKeyID key, Handle data);
using PutAliasProc = OSErr(MF_CDECL*)(PIWriteDescriptor descriptor, DescriptorKeyID key, Handle data);
using PutEnumeratedProc = OSErr(MF_CDECL*)(PIWriteDescriptor descriptor, DescriptorKeyID key, DescriptorTypeID type,
                                           uint32 data);
using PutClassProc = OSErr(MF_CDECL*)(PIWriteDescriptor descriptor, DescriptorKeyID key, DescriptorTypeID data);
using PutSimpleReferenceProc = OSErr(MF_CDECL*)(PIWriteDescriptor descriptor, DescriptorKeyID key,
                                                const PIDescriptorSimpleReference* data);
using PutObjectProc = OSErr(MF_CDECL*)(PIWriteDescriptor descriptor, DescriptorKeyID key, DescriptorTypeID type,
                                       Handle data);
using PutCountProc = OSErr(MF_CDECL*)(PIWriteDescriptor descriptor, DescriptorKeyID key, uint32 count);
using PutStringProc = OSErr(MF_CDECL*)(PIWriteDescriptor descriptor, DescriptorKeyID key, const unsigned char* data);
using PutScopedClassProc = OSErr(MF_CDECL*)(PIWriteDescriptor descriptor, DescriptorKeyID key,
                                            DescriptorTypeID data);
using PutScopedObjectProc = OSErr(MF_CDECL*)(PIWriteDescriptor descriptor, DescriptorKeyID key,
                                             DescriptorTypeID type, Handle data);

// A run of calls goes open, then one put for each key, then close. The close call is the one that
// yields the finished descriptor as a Handle, so leaving it out loses everything that was put.
struct WriteDescriptorProcs {
    int16 writeDescriptorProcsVersion;
    int16 numWriteDescriptorProcs;
    OpenWriteDescriptorProc openWriteDescriptorProc;
    CloseWriteDescriptorProc closeWriteDescriptorProc;
    PutIntegerProc putIntegerProc;
    // The double goes by pointer, as it does in putUnitFloatProc, so the caller's variable has to
    // stay alive for the length of the call.
    PutFloatProc putFloatProc;
    PutUnitFloatProc putUnitFloatProc;
    PutBooleanProc putBooleanProc;
    // Takes its text in a Handle, whereas putStringProc takes a pointer to the bytes. A pointer to
    // a string can't stand in here, although void* would let it compile.
    PutTextProc putTextProc;
    PutAliasProc putAliasProc;
    PutEnumeratedProc putEnumeratedProc;
    PutClassProc putClassProc;
    PutSimpleReferenceProc putSimpleReferenceProc;
    PutObjectProc putObjectProc;
    PutCountProc putCountProc;
    PutStringProc putStringProc;
    // The scoped pair has the same function types as putClassProc and putObjectProc, so a mix-up
    // goes unnoticed by the type system and only the offset checks guard the positions.
    PutScopedClassProc putScopedClassProc;
    PutScopedObjectProc putScopedObjectProc;
};

using OpenReadDescriptorProc = PIReadDescriptor(MF_CDECL*)(Handle descriptor, DescriptorKeyID* keyArray);
using CloseReadDescriptorProc = OSErr(MF_CDECL*)(PIReadDescriptor descriptor);
using GetKeyProc = Boolean(MF_CDECL*)(PIReadDescriptor descriptor, DescriptorKeyID* key, DescriptorTypeID* type,
                                      int32* flags);
using GetIntegerProc = OSErr(MF_CDECL*)(PIReadDescriptor descriptor, int32* data);
using GetFloatProc = OSErr(MF_CDECL*)(PIReadDescriptor descriptor, double* data);
using GetUnitFloatProc = OSErr(MF_CDECL*)(PIReadDescriptor descriptor, DescriptorTypeID* unit, double* data);
using GetBooleanProc = OSErr(MF_CDECL*)(PIReadDescriptor descriptor, Boolean* data);
using GetTextProc = OSErr(MF_CDECL*)(PIReadDescriptor descriptor, Handle* data);
using GetAliasProc = OSErr(MF_CDECL*)(PIReadDescriptor descriptor, Handle* data);
using GetEnumeratedProc = OSErr(MF_CDECL*)(PIReadDescriptor descriptor, uint32* data);
using GetClassProc = OSErr(MF_CDECL*)(PIReadDescriptor descriptor, DescriptorTypeID* data);
using GetSimpleReferenceProc = OSErr(MF_CDECL*)(PIReadDescriptor descriptor, PIDescriptorSimpleReference* data);
using GetObjectProc = OSErr(MF_CDECL*)(PIReadDescriptor descriptor, DescriptorTypeID* type, Handle* data);
using GetCountProc = OSErr(MF_CDECL*)(PIReadDescriptor descriptor, uint32* count);
using GetStringProc = OSErr(MF_CDECL*)(PIReadDescriptor descriptor, unsigned char* data);
using GetPinnedIntegerProc = OSErr(MF_CDECL*)(PIReadDescriptor descriptor, int32 min, int32 max, int32* data);
using GetPinnedFloatProc = OSErr(MF_CDECL*)(PIReadDescriptor descriptor, const double* min, const double* max,
                                            double* data);
using GetPinnedUnitFloatProc = OSErr(MF_CDECL*)(PIReadDescriptor descriptor, const double* min, const double* max,
                                                DescriptorTypeID* unit, double* data);

// Open the descriptor, call getKeyProc until it returns 0, read each value with the getter that
// matches the reported type, then close. The getters take no key: they read the value that
// getKeyProc last stepped to, so the order of calls matters.
struct ReadDescriptorProcs {
    int16 readDescriptorProcsVersion;
    int16 numReadDescriptorProcs;
    OpenReadDescriptorProc openReadDescriptorProc;
    CloseReadDescriptorProc closeReadDescriptorProc;
    // This slot has no partner in the write table, so the value slots sit one place later:
    // getIntegerProc is at 16 where putIntegerProc is at 12 on 32-bit.
    GetKeyProc getKeyProc;
    GetIntegerProc getIntegerProc;
    GetFloatProc getFloatProc;
    GetUnitFloatProc getUnitFloatProc;
    GetBooleanProc getBooleanProc;
    GetTextProc getTextProc;
    GetAliasProc getAliasProc;
    GetEnumeratedProc getEnumeratedProc;
    GetClassProc getClassProc;
    GetSimpleReferenceProc getSimpleReferenceProc;
    GetObjectProc getObjectProc;
    GetCountProc getCountProc;
    // The call has no capacity argument, so the caller's buffer has to hold the longest string,
    // which for a Str255 is 256 bytes with its length byte.
    GetStringProc getStringProc;
    // The pinned getters take the permitted range along with the destination. Integer limits go by
    // value, but the two floating-point forms take theirs by pointer.
    GetPinnedIntegerProc getPinnedIntegerProc;
    GetPinnedFloatProc getPinnedFloatProc;
    GetPinnedUnitFloatProc getPinnedUnitFloatProc;
};

// The three 16-bit members end at 6 and two bytes of padding put descriptor at 8 on both widths.
// The later pointers then part ways, at 12 and 16 on 32-bit and at 16 and 24 on 64-bit.
struct PIDescriptorParameters {
    int16 descriptorParametersVersion;
    int16 playInfo;
    int16 recordInfo;
    Handle descriptor;
    WriteDescriptorProcs* writeDescriptorProcs;
    ReadDescriptorProcs* readDescriptorProcs;
};

// Suites a filter asks the basic suite for by name: the handle suite (two
// versions) and the buffer suite, over the same memory as the records above.
using SetPIHandleLockProc = void(MF_CDECL*)(Handle h, Boolean lock, Ptr* address, Boolean* oldLock);

// One SetLock does the work of separate lock and unlock calls. It gives the data address through
// address and the earlier state through oldLock, so nested code can put the lock back as it found
// it.
struct PSHandleSuite1 {
    NewPIHandleProc New;
    DisposePIHandleProc Dispose;
    SetPIHandleLockProc SetLock;
    GetPIHandleSizeProc GetSize;
    SetPIHandleSizeProc SetSize;
    RecoverSpaceProc RecoverSpace;
};

// DisposeRegularHandle is inserted in third place, not appended, so SetLock moves from 8 to 12 on
// 32-bit and from 16 to 24 on 64-bit. A table acquired as version 1 must never be read through
// this type: a call to SetLock would land on GetSize.
struct PSHandleSuite2 {
    NewPIHandleProc New;
    DisposePIHandleProc Dispose;
    DisposePIHandleProc DisposeRegularHandle;
    SetPIHandleLockProc SetLock;
    GetPIHandleSizeProc GetSize;
    SetPIHandleSizeProc SetSize;
    RecoverSpaceProc RecoverSpace;
};

// Buffers here are direct addresses, not the IDs of BufferProcs, and there is no lock step. New
// takes the wanted size by pointer so that it can report what it granted, down to minimumSize.
struct PSBufferSuite1 {
    Ptr(MF_CDECL* New)(uint32* requestedSize, uint32 minimumSize);
    void(MF_CDECL* Dispose)(Ptr* buffer);
    uint32(MF_CDECL* GetSize)(Ptr buffer);
    uint32(MF_CDECL* GetSpace)();
};

// The basic suite, through which a filter asks for suites by name.
using SPErr = int32;
// AcquireSuite returns an untyped table that the caller casts to the struct for exactly the name
// and version it asked for. Each successful acquire is balanced by a ReleaseSuite with the same
// name and version.
struct SPBasicSuite {
    SPErr(MF_CDECL* AcquireSuite)(const char* name, int32 version, const void** suite);
    SPErr(MF_CDECL* ReleaseSuite)(const char* name, int32 version);
    Boolean(MF_CDECL* IsEqual)(const char* token1, const char* token2);
    SPErr(MF_CDECL* AllocateBlock)(std::size_t size, void** block);
    SPErr(MF_CDECL* FreeBlock)(void* block);
    // The block may move, so the address to use afterwards is the one stored in newBlock, and the
    // old pointer should be dropped once the call succeeds.
    SPErr(MF_CDECL* ReallocateBlock)(void* block, std::size_t newSize, void** newBlock);
    SPErr(MF_CDECL* Undefined)();
};

// ---- AboutRecord (natural alignment) --------------------------------------

struct AboutRecord {
    // The About selector passes this record where the other selectors pass a FilterRecord. The
    // selector must be tested before paramBlock is cast: platformData is at 0 here but at 188 or
    // 216 there.
    PlatformData* platformData;
    void* sSPBasic;
    void* plugInRef;
    // Brings the record to 256 bytes on 32-bit. On 64-bit it starts at 24 and ends at 268, which
    // alignment rounds up to 272.
    char reserved[244];
};

// ---- BigDocumentStruct (natural alignment) ---------------------------------
// The record's sizes and requests in 32-bit coordinates; a plug-in that sets
// PluginUsing32BitCoordinates makes its requests here instead.

struct BigDocumentStruct {
    // Needed because a 16-bit coordinate ends at 32767: a width of 40000 stored in an int16 reads
    // back as -25536. All members are built from int32, so the record is 92 bytes on either width.
    int32 PluginUsing32BitCoordinates;
    VPoint imageSize32;
    VRect filterRect32;
    VRect inRect32;
    VRect outRect32;
    VRect maskRect32;
    VPoint floatCoord32;
    VPoint wholeSize32;
};

// ---- FilterRecord (4-byte packing on Windows) -----------------------------

#pragma pack(push, 4)
struct FilterRecord {
    // The pack(4) in force here lets a 64-bit pointer start at any multiple of four, so abortProc
    // is at 4 and not at 8. Without it, every pointer-aligned field would drift away from the
    // host's layout on 64-bit.
    int32 serialNumber;
    // A nonzero return means the user wants to stop; the filter then ends its work and hands back
    // userCanceledErr.
    TestAbortProc abortProc;
    ProgressProc progressProc;
    Handle parameters;
    Point imageSize;
    int16 planes;
    Rect filterRect;
    RGBColor background;
    RGBColor foreground;
    int32 maxSpace;
    int32 bufferSpace;
    Rect inRect;
    // Both plane bounds are inclusive: 0 and 2 ask for three planes, and equal values ask for one.
    // The plane count is inHiPlane - inLoPlane + 1.
    int16 inLoPlane;
    int16 inHiPlane;
    Rect outRect;
    int16 outLoPlane;
    int16 outHiPlane;
    void* inData;
    // The distance between rows, which may exceed width times planes because the host can pad.
    // Stepping by a computed width instead would skew the picture. With planes 0 to 2 in the
    // traditional 8-bit layout, row 4, column 10 of the buffer lies at 4 * inRowBytes + 30.
    int32 inRowBytes;
    void* outData;
    int32 outRowBytes;
    // Three one-byte flags and one byte of padding come before maskRect, which needs 2-byte
    // alignment: 92, 93, 94, then 96 on 32-bit.
    Boolean isFloating;
    Boolean haveMask;
    Boolean autoMask;
    Rect maskRect;
    void* maskData;
    int32 maskRowBytes;
    FilterColor backColor;
    FilterColor foreColor;
    OSType hostSig;
    HostProc hostProc;
    int16 imageMode;
    // 16.16 again: 300 pixels per inch is stored as 19660800, which is 300 * 65536.
    Fixed imageHRes;
    Fixed imageVRes;
    Point floatCoord;
    Point wholeSize;
    PlugInMonitor monitor;
    PlatformData* platformData;
    // Untyped, as are several suite pointers further down; a user casts this one to BufferProcs.
    // The cast is unchecked, so the record type has to match the field.
    void* bufferProcs;
    void* resourceProcs;
    ProcessEventProc processEvent;
    DisplayPixelsProc displayPixels;
    HandleProcs* handleProcs;
    Boolean supportsDummyChannels;
    Boolean supportsAlternateLayouts;
    int16 wantLayout;
    int16 filterCase;
    int16 dummyPlaneValue;
    void* premiereHook;
    AdvanceStateProc advanceState;
    Boolean supportsAbsolute;
    Boolean wantsAbsolute;
    GetPropertyProc getPropertyObsolete;
    Boolean cannotUndo;
    Boolean supportsPadding;
    int16 inputPadding;
    int16 outputPadding;
    int16 maskPadding;
    char samplingSupport;
    char reservedByte;
    // 16.16 with 65536 meaning full resolution; 131072, or 2.0, asks for half size in each
    // direction. samplingSupport says whether the host honours anything but 1.0.
    Fixed inputRate;
    Fixed maskRate;
    ColorServicesProc colorServices;
    // Five counts describe how the planes are laid out in order, repeated for in, out and abs. An
    // RGB layer with transparency has inLayerPlanes 3 and inTransparencyMask 1, so planes 0 to 2
    // are colour and plane 3 is transparency.
    int16 inLayerPlanes;
    int16 inTransparencyMask;
    int16 inLayerMasks;
    int16 inInvertedLayerMasks;
    int16 inNonLayerPlanes;
    int16 outLayerPlanes;
    int16 outTransparencyMask;
    int16 outLayerMasks;
    int16 outInvertedLayerMasks;
    int16 outNonLayerPlanes;
    int16 absLayerPlanes;
    int16 absTransparencyMask;
    int16 absLayerMasks;
    int16 absInvertedLayerMasks;
    int16 absNonLayerPlanes;
    int16 inPreDummyPlanes;
    int16 inPostDummyPlanes;
    int16 outPreDummyPlanes;
    int16 outPostDummyPlanes;
    // With wantLayout other than traditional, samples are reached through these strides together
    // with inRowBytes, so code that uses them needs no separate case for each layout.
    int32 inColumnBytes;
    int32 inPlaneBytes;
    int32 outColumnBytes;
    int32 outPlaneBytes;
    void* imageServicesProcs;
    void* propertyProcs;
    // Height precedes width. Requests that line up with the host's tiles spare it from assembling
    // pieces: with an origin of 0 and a height of 128, row 300 belongs to the tile that starts at
    // row 256.
    int16 inTileHeight;
    int16 inTileWidth;
    Point inTileOrigin;
    int16 absTileHeight;
    int16 absTileWidth;
    Point absTileOrigin;
    int16 outTileHeight;
    int16 outTileWidth;
    Point outTileOrigin;
    int16 maskTileHeight;
    int16 maskTileWidth;
    Point maskTileOrigin;
    void* descriptorParameters;
    // Points to a Str255 buffer of the host's. The filter writes the length byte and the text
    // there before it returns errReportString.
    void* errorString;
    void* channelPortProcs;
    void* documentInfo;
    void* sSPBasic;
    void* plugInRef;
    int32 depth;
    // At 484 on 64-bit, which isn't a multiple of eight: one of the places where the 4-byte
    // packing visibly shapes the record.
    Handle iCCprofileData;
    int32 iCCprofileSize;
    int32 canUseICCProfiles;
    // Newer hosts append more fields; older ones end with reserved space.
    // Hosts allocate the record, so its total size is theirs to choose.
    int32 hasImageScrap;
    // Leads to a BigDocumentStruct. Older hosts have reserved space here, so the pointer is tested
    // before use and the 16-bit fields serve when it is null.
    void* bigDocumentData;
    void* input3DScene;
    void* output3DScene;
    Boolean createNewLayer;
    Handle iCCWorkingProfileData;
    int32 iCCWorkingProfileSize;
    // The int32 bufferSpace and maxSpace can't express more than 2 GB less one byte; these two
    // carry larger amounts.
    int64 bufferSpace64;
    int64 maxSpace64;
    Boolean allowOverrangeColors;
    // Ends at 486 on 32-bit and 606 on 64-bit, which the packing rounds to 488 and 608. No check
    // pins that total, for the reason given above.
    char reserved[45];
};
#pragma pack(pop)

// ---- Selectors, results, modes --------------------------------------------

enum : int16 {
    // A run goes Parameters, Prepare, Start, Continue as often as there is more to do, and Finish.
    // The host may leave out Parameters when it repeats a filter, so settings can't depend on
    // having seen it. The fixed int16 type matches the selector argument of PluginMainProc.
    filterSelectorAbout = 0,
    filterSelectorParameters = 1,
    filterSelectorPrepare = 2,
    filterSelectorStart = 3,
    filterSelectorContinue = 4,
    filterSelectorFinish = 5,
};

enum : OSErr {
    noErr = 0,
    paramErr = -50,
    memFullErr = -108,
    nilHandleErr = -109,
    userCanceledErr = -128,
    filterBadParameters = -30100,
    errPlugInHostInsufficient = -30900,
    errPlugInPropertyUndefined = -30901,
    errInvalidSamplePoint = -30903,
    errReportString = -30904,  // the filter's own words are in errorString
    errUnknownPort = -30910,
};

// What the host puts beyond the picture's edge (inputPadding, outputPadding,
// maskPadding); 0..255 is a byte value to fill with.
enum : int16 {
    // The special requests are negative so that they can't collide with a fill byte: 255 fills
    // with 255, while -1 repeats the edge pixels.
    plugInWantsEdgeReplication = -1,
    plugInDoesNotWantPadding = -2,
    plugInWantsErrorOnBoundsException = -3,
};

// wantLayout, honoured when the host sets supportsAlternateLayouts: the
// nesting of a delivered buffer, outermost first.
enum : int16 {
    piLayoutTraditional = 0,  // rows, columns, planes; column bytes = planes
    piLayoutRowsColumnsPlanes = 1,
    // For 8-bit RGB, 100 pixels wide and unpadded, each row holds 100 bytes of every plane in
    // turn: column bytes 1, plane bytes 100, row bytes 300.
    piLayoutRowsPlanesColumns = 2,
    piLayoutColumnsRowsPlanes = 3,
    piLayoutColumnsPlanesRows = 4,
    // Whole planes follow one another. With 100 by 50 pixels of 8 bits and no padding, column
    // bytes is 1, row bytes 100 and plane bytes 5000.
    piLayoutPlanesRowsColumns = 5,
    piLayoutPlanesColumnsRows = 6,
};

// samplingSupport: what inputRate/maskRate may ask.
enum : char {
    hostDoesNotSupportSampling = 0,
    hostSupportsIntegralSampling = 1,
    hostSupportsFractionalSampling = 2,
};

// filterCase.
enum : int16 {
    // Parity doesn't tell whether there is a selection: 2 has one, but so do 5 and 7. Compare with
    // the named values. Zero isn't among them.
    filterCaseFlatImageNoSelection = 1,
    filterCaseFlatImageWithSelection = 2,
    filterCaseFloatingSelection = 3,
    filterCaseEditableTransparencyNoSelection = 4,
    filterCaseEditableTransparencyWithSelection = 5,
    filterCaseProtectedTransparencyNoSelection = 6,
    filterCaseProtectedTransparencyWithSelection = 7,
};

// Basic-suite results (four-character codes).
enum : SPErr {
    // These codes need 32 bits. Squeezed into an OSErr, 0x5061726D would keep only 0x726D, or
    // 29293, and match none of the result codes above.
    kSPNoError = 0,
    kSPBadParameterError = 0x5061726D,   // 'Parm'
    kSPSuiteNotFoundError = 0x53214664,  // 'S!Fd'
    kSPOutOfMemoryError = memFullErr,
};

// The numbers are the host's and have gaps at 5, 6 and 8, so they can't index a dense table
// directly. Gray16 and RGB48 store two bytes per sample, which doubles strides against the 8-bit
// modes.
enum : int16 {
    plugInModeBitmap = 0,
    plugInModeGrayScale = 1,
    plugInModeIndexedColor = 2,
    plugInModeRGBColor = 3,
    plugInModeCMYKColor = 4,
    plugInModeMultichannel = 7,
    plugInModeLabColor = 9,
    plugInModeGray16 = 10,
    plugInModeRGB48 = 11,
};

// The entry point the property list names.
using PluginMainProc = void(MF_CDECL*)(int16 selector, void* paramBlock, intptr* data, int16* result);

// ---- Layout checks ----------------------------------------------------------
// Offsets for 32-bit (first value) and 64-bit Windows (second value).

#if INTPTR_MAX == INT32_MAX
#define MF_AT(off32, off64) (off32)
#else
// Chosen by pointer width and not by platform, so the checks also run in builds for other systems.
// Unlike the two checking macros below, it stays defined after this header.
#define MF_AT(off32, off64) (off64)
#endif

static_assert(offsetof(HandleProcs, handleProcsVersion) == 0);
static_assert(offsetof(HandleProcs, numHandleProcs) == 2);
// Padding after the two 16-bit members explains the first pair; from there each pointer adds 4 or
// 8. The eighth is thus at 4 + 7 * 4 = 32 or 8 + 7 * 8 = 64.
static_assert(offsetof(HandleProcs, newProc) == MF_AT(4, 8));
static_assert(offsetof(HandleProcs, disposeProc) == MF_AT(8, 16));
static_assert(offsetof(HandleProcs, getSizeProc) == MF_AT(12, 24));
static_assert(offsetof(HandleProcs, setSizeProc) == MF_AT(16, 32));
static_assert(offsetof(HandleProcs, lockProc) == MF_AT(20, 40));
static_assert(offsetof(HandleProcs, unlockProc) == MF_AT(24, 48));
static_assert(offsetof(HandleProcs, recoverSpaceProc) == MF_AT(28, 56));
static_assert(offsetof(HandleProcs, disposeRegularHandleProc) == MF_AT(32, 64));

// 4 for the flag, 3 * 8 for the points and 4 * 16 for the rectangles make 92. One figure serves
// both widths, as no pointer is involved.
static_assert(sizeof(BigDocumentStruct) == 92);
static_assert(offsetof(BigDocumentStruct, PluginUsing32BitCoordinates) == 0);
static_assert(offsetof(BigDocumentStruct, imageSize32) == 4);
static_assert(offsetof(BigDocumentStruct, filterRect32) == 12);
static_assert(offsetof(BigDocumentStruct, inRect32) == 28);
static_assert(offsetof(BigDocumentStruct, outRect32) == 44);
static_assert(offsetof(BigDocumentStruct, maskRect32) == 60);
static_assert(offsetof(BigDocumentStruct, floatCoord32) == 76);
static_assert(offsetof(BigDocumentStruct, wholeSize32) == 84);

static_assert(offsetof(AboutRecord, platformData) == 0);
static_assert(offsetof(AboutRecord, sSPBasic) == MF_AT(4, 8));
static_assert(offsetof(AboutRecord, plugInRef) == MF_AT(8, 16));
static_assert(offsetof(AboutRecord, reserved) == MF_AT(12, 24));

static_assert(sizeof(VRect) == 16 && offsetof(VRect, left) == 4 && offsetof(VRect, right) == 12);

// The # operator turns the arguments into text, and adjacent literals join, so a failed check
// names its field, for instance "BufferProcs.lockProc".
#define MF_REC(record, field, off32, off64) \
    static_assert(offsetof(record, field) == MF_AT(off32, off64), #record "." #field)
MF_REC(BufferProcs, numBufferProcs, 2, 2);
MF_REC(BufferProcs, allocateProc, 4, 8);
MF_REC(BufferProcs, lockProc, 8, 16);
MF_REC(BufferProcs, unlockProc, 12, 24);
MF_REC(BufferProcs, freeProc, 16, 32);
MF_REC(BufferProcs, spaceProc, 20, 40);
MF_REC(BufferProcs, reserveProc, 24, 48);
MF_REC(BufferProcs, allocateProc64, 28, 56);
MF_REC(BufferProcs, spaceProc64, 32, 64);

MF_REC(ResourceProcs, numResourceProcs, 2, 2);
MF_REC(ResourceProcs, countProc, 4, 8);
MF_REC(ResourceProcs, getProc, 8, 16);
MF_REC(ResourceProcs, deleteProc, 12, 24);
MF_REC(ResourceProcs, addProc, 16, 32);

MF_REC(PropertyProcs, numPropertyProcs, 2, 2);
MF_REC(PropertyProcs, getPropertyProc, 4, 8);
MF_REC(PropertyProcs, setPropertyProc, 8, 16);

MF_REC(PSPixelMask, next, 0, 0);
MF_REC(PSPixelMask, maskData, 4, 8);
MF_REC(PSPixelMask, rowBytes, 8, 16);
MF_REC(PSPixelMask, colBytes, 12, 20);
MF_REC(PSPixelMask, maskDescription, 16, 24);

MF_REC(PSPixelMap, version, 0, 0);
MF_REC(PSPixelMap, bounds, 4, 4);
MF_REC(PSPixelMap, imageMode, 20, 20);
MF_REC(PSPixelMap, rowBytes, 24, 24);
MF_REC(PSPixelMap, colBytes, 28, 28);
MF_REC(PSPixelMap, planeBytes, 32, 32);
// planeBytes ends at 36, which suits a 4-byte pointer; an 8-byte one has to move up to 40.
MF_REC(PSPixelMap, baseAddr, 36, 40);
MF_REC(PSPixelMap, mat, 40, 48);
MF_REC(PSPixelMap, masks, 44, 56);
MF_REC(PSPixelMap, maskPhaseRow, 48, 64);
MF_REC(PSPixelMap, maskPhaseCol, 52, 68);

MF_REC(ColorServicesInfo, infoSize, 0, 0);
MF_REC(ColorServicesInfo, selector, 4, 4);
MF_REC(ColorServicesInfo, sourceSpace, 6, 6);
MF_REC(ColorServicesInfo, resultSpace, 8, 8);
MF_REC(ColorServicesInfo, resultGamutInfoValid, 10, 10);
MF_REC(ColorServicesInfo, resultInGamut, 11, 11);
MF_REC(ColorServicesInfo, reservedSourceSpaceInfo, 12, 16);
MF_REC(ColorServicesInfo, reservedResultSpaceInfo, 16, 24);
MF_REC(ColorServicesInfo, colorComponents, 20, 32);
MF_REC(ColorServicesInfo, reserved, 28, 40);
MF_REC(ColorServicesInfo, selectorParameter, 32, 48);
// The full size is checked as well as the offsets because the record carries its own size in
// infoSize.
static_assert(sizeof(ColorServicesInfo) == MF_AT(36, 56));

MF_REC(PixelMemoryDesc, rowBits, 4, 8);
MF_REC(PixelMemoryDesc, depth, 16, 20);
MF_REC(PSScaling, destinationRect, 16, 16);
MF_REC(ChannelPortProcs, numChannelPortProcs, 2, 2);
MF_REC(ChannelPortProcs, readPixelsProc, 4, 8);
MF_REC(ChannelPortProcs, writeBasePixelsProc, 8, 16);
MF_REC(ChannelPortProcs, readPortForWritePortProc, 12, 24);

MF_REC(PIDescriptorSimpleReference, keyForm, 4, 4);
// offsetof accepts a path into the nested struct here, so the members inside keyData are checked
// from the start of the whole record.
MF_REC(PIDescriptorSimpleReference, keyData.name, 8, 8);
MF_REC(PIDescriptorSimpleReference, keyData.index, 264, 264);
MF_REC(PIDescriptorSimpleReference, keyData.type, 268, 268);
MF_REC(PIDescriptorSimpleReference, keyData.value, 272, 272);

MF_REC(WriteDescriptorProcs, numWriteDescriptorProcs, 2, 2);
MF_REC(WriteDescriptorProcs, openWriteDescriptorProc, 4, 8);
MF_REC(WriteDescriptorProcs, closeWriteDescriptorProc, 8, 16);
MF_REC(WriteDescriptorProcs, putIntegerProc, 12, 24);
MF_REC(WriteDescriptorProcs, putFloatProc, 16, 32);
MF_REC(WriteDescriptorProcs, putUnitFloatProc, 20, 40);
MF_REC(WriteDescriptorProcs, putBooleanProc, 24, 48);
MF_REC(WriteDescriptorProcs, putTextProc, 28, 56);
MF_REC(WriteDescriptorProcs, putAliasProc, 32, 64);
MF_REC(WriteDescriptorProcs, putEnumeratedProc, 36, 72);
MF_REC(WriteDescriptorProcs, putClassProc, 40, 80);
MF_REC(WriteDescriptorProcs, putSimpleReferenceProc, 44, 88);
MF_REC(WriteDescriptorProcs, putObjectProc, 48, 96);
MF_REC(WriteDescriptorProcs, putCountProc, 52, 104);
MF_REC(WriteDescriptorProcs, putStringProc, 56, 112);
MF_REC(WriteDescriptorProcs, putScopedClassProc, 60, 120);
MF_REC(WriteDescriptorProcs, putScopedObjectProc, 64, 128);

MF_REC(ReadDescriptorProcs, numReadDescriptorProcs, 2, 2);
MF_REC(ReadDescriptorProcs, openReadDescriptorProc, 4, 8);
MF_REC(ReadDescriptorProcs, closeReadDescriptorProc, 8, 16);
MF_REC(ReadDescriptorProcs, getKeyProc, 12, 24);
MF_REC(ReadDescriptorProcs, getIntegerProc, 16, 32);
MF_REC(ReadDescriptorProcs, getFloatProc, 20, 40);
MF_REC(ReadDescriptorProcs, getUnitFloatProc, 24, 48);
MF_REC(ReadDescriptorProcs, getBooleanProc, 28, 56);
MF_REC(ReadDescriptorProcs, getTextProc, 32, 64);
MF_REC(ReadDescriptorProcs, getAliasProc, 36, 72);
MF_REC(ReadDescriptorProcs, getEnumeratedProc, 40, 80);
MF_REC(ReadDescriptorProcs, getClassProc, 44, 88);
MF_REC(ReadDescriptorProcs, getSimpleReferenceProc, 48, 96);
MF_REC(ReadDescriptorProcs, getObjectProc, 52, 104);
MF_REC(ReadDescriptorProcs, getCountProc, 56, 112);
MF_REC(ReadDescriptorProcs, getStringProc, 60, 120);
MF_REC(ReadDescriptorProcs, getPinnedIntegerProc, 64, 128);
MF_REC(ReadDescriptorProcs, getPinnedFloatProc, 68, 136);
MF_REC(ReadDescriptorProcs, getPinnedUnitFloatProc, 72, 144);

MF_REC(PIDescriptorParameters, playInfo, 2, 2);
MF_REC(PIDescriptorParameters, recordInfo, 4, 4);
MF_REC(PIDescriptorParameters, descriptor, 8, 8);
MF_REC(PIDescriptorParameters, writeDescriptorProcs, 12, 16);
MF_REC(PIDescriptorParameters, readDescriptorProcs, 16, 24);

MF_REC(PSHandleSuite1, Dispose, 4, 8);
MF_REC(PSHandleSuite1, SetLock, 8, 16);
MF_REC(PSHandleSuite1, GetSize, 12, 24);
MF_REC(PSHandleSuite1, SetSize, 16, 32);
MF_REC(PSHandleSuite1, RecoverSpace, 20, 40);
MF_REC(PSHandleSuite2, Dispose, 4, 8);
// This line and the one after it pin the shift against version 1, where offset 8 or 16 belongs to
// SetLock.
MF_REC(PSHandleSuite2, DisposeRegularHandle, 8, 16);
MF_REC(PSHandleSuite2, SetLock, 12, 24);
MF_REC(PSHandleSuite2, GetSize, 16, 32);
MF_REC(PSHandleSuite2, SetSize, 20, 40);
MF_REC(PSHandleSuite2, RecoverSpace, 24, 48);
MF_REC(PSBufferSuite1, Dispose, 4, 8);
MF_REC(PSBufferSuite1, GetSize, 8, 16);
MF_REC(PSBufferSuite1, GetSpace, 12, 24);

MF_REC(SPBasicSuite, AcquireSuite, 0, 0);
MF_REC(SPBasicSuite, ReleaseSuite, 4, 8);
MF_REC(SPBasicSuite, IsEqual, 8, 16);
MF_REC(SPBasicSuite, AllocateBlock, 12, 24);
MF_REC(SPBasicSuite, FreeBlock, 16, 32);
MF_REC(SPBasicSuite, ReallocateBlock, 20, 40);
MF_REC(SPBasicSuite, Undefined, 24, 48);
#undef MF_REC

#define MF_FR(field, off32, off64) \
    static_assert(offsetof(FilterRecord, field) == MF_AT(off32, off64), "FilterRecord." #field)
// Under 4-byte packing each pointer adds exactly four bytes on 64-bit, so the two offsets differ
// by four times the number of pointers before the field. inRowBytes has four before it: 96 - 80 =
// 16. A new line can be checked the same way.
MF_FR(serialNumber, 0, 0);
MF_FR(abortProc, 4, 4);
MF_FR(progressProc, 8, 12);
MF_FR(parameters, 12, 20);
MF_FR(imageSize, 16, 28);
MF_FR(planes, 20, 32);
MF_FR(filterRect, 22, 34);
MF_FR(background, 30, 42);
MF_FR(foreground, 36, 48);
// foreground ends at 42 or 54, and two bytes of padding bring this field to the next multiple of
// four.
MF_FR(maxSpace, 44, 56);
MF_FR(bufferSpace, 48, 60);
MF_FR(inRect, 52, 64);
MF_FR(inLoPlane, 60, 72);
MF_FR(inHiPlane, 62, 74);
MF_FR(outRect, 64, 76);
MF_FR(outLoPlane, 72, 84);
MF_FR(outHiPlane, 74, 86);
MF_FR(inData, 76, 88);
MF_FR(inRowBytes, 80, 96);
MF_FR(outData, 84, 100);
MF_FR(outRowBytes, 88, 108);
MF_FR(isFloating, 92, 112);
MF_FR(haveMask, 93, 113);
MF_FR(autoMask, 94, 114);
MF_FR(maskRect, 96, 116);
MF_FR(maskData, 104, 124);
MF_FR(maskRowBytes, 108, 132);
MF_FR(backColor, 112, 136);
MF_FR(foreColor, 116, 140);
MF_FR(hostSig, 120, 144);
MF_FR(hostProc, 124, 148);
MF_FR(imageMode, 128, 156);
MF_FR(imageHRes, 132, 160);
MF_FR(imageVRes, 136, 164);
MF_FR(floatCoord, 140, 168);
MF_FR(wholeSize, 144, 172);
MF_FR(monitor, 148, 176);
MF_FR(platformData, 188, 216);
MF_FR(bufferProcs, 192, 224);
MF_FR(resourceProcs, 196, 232);
MF_FR(processEvent, 200, 240);
MF_FR(displayPixels, 204, 248);
MF_FR(handleProcs, 208, 256);
MF_FR(supportsDummyChannels, 212, 264);
MF_FR(supportsAlternateLayouts, 213, 265);
MF_FR(wantLayout, 214, 266);
MF_FR(filterCase, 216, 268);
MF_FR(dummyPlaneValue, 218, 270);
MF_FR(premiereHook, 220, 272);
MF_FR(advanceState, 224, 280);
MF_FR(supportsAbsolute, 228, 288);
MF_FR(wantsAbsolute, 229, 289);
MF_FR(getPropertyObsolete, 232, 292);
MF_FR(cannotUndo, 236, 300);
MF_FR(supportsPadding, 237, 301);
MF_FR(inputPadding, 238, 302);
MF_FR(outputPadding, 240, 304);
MF_FR(maskPadding, 242, 306);
MF_FR(samplingSupport, 244, 308);
MF_FR(reservedByte, 245, 309);
MF_FR(inputRate, 248, 312);
MF_FR(maskRate, 252, 316);
MF_FR(colorServices, 256, 320);
MF_FR(inLayerPlanes, 260, 328);
MF_FR(inTransparencyMask, 262, 330);
MF_FR(inLayerMasks, 264, 332);
MF_FR(inInvertedLayerMasks, 266, 334);
MF_FR(inNonLayerPlanes, 268, 336);
MF_FR(outLayerPlanes, 270, 338);
MF_FR(outTransparencyMask, 272, 340);
MF_FR(outLayerMasks, 274, 342);
MF_FR(outInvertedLayerMasks, 276, 344);
MF_FR(outNonLayerPlanes, 278, 346);
MF_FR(absLayerPlanes, 280, 348);
MF_FR(absTransparencyMask, 282, 350);
MF_FR(absLayerMasks, 284, 352);
MF_FR(absInvertedLayerMasks, 286, 354);
MF_FR(absNonLayerPlanes, 288, 356);
MF_FR(inPreDummyPlanes, 290, 358);
MF_FR(inPostDummyPlanes, 292, 360);
MF_FR(outPreDummyPlanes, 294, 362);
MF_FR(outPostDummyPlanes, 296, 364);
// The last dummy-plane count ends at 298 or 366, so two bytes of padding come before the 32-bit
// strides begin.
MF_FR(inColumnBytes, 300, 368);
MF_FR(inPlaneBytes, 304, 372);
MF_FR(outColumnBytes, 308, 376);
MF_FR(outPlaneBytes, 312, 380);
MF_FR(imageServicesProcs, 316, 384);
MF_FR(propertyProcs, 320, 392);
MF_FR(inTileHeight, 324, 400);
MF_FR(inTileWidth, 326, 402);
MF_FR(inTileOrigin, 328, 404);
MF_FR(absTileHeight, 332, 408);
MF_FR(absTileWidth, 334, 410);
MF_FR(absTileOrigin, 336, 412);
MF_FR(outTileHeight, 340, 416);
MF_FR(outTileWidth, 342, 418);
MF_FR(outTileOrigin, 344, 420);
MF_FR(maskTileHeight, 348, 424);
MF_FR(maskTileWidth, 350, 426);
MF_FR(maskTileOrigin, 352, 428);
MF_FR(descriptorParameters, 356, 432);
MF_FR(errorString, 360, 440);
MF_FR(channelPortProcs, 364, 448);
MF_FR(documentInfo, 368, 456);
MF_FR(sSPBasic, 372, 464);
MF_FR(plugInRef, 376, 472);
MF_FR(depth, 380, 480);
MF_FR(iCCprofileData, 384, 484);
MF_FR(iCCprofileSize, 388, 492);
MF_FR(canUseICCProfiles, 392, 496);
MF_FR(hasImageScrap, 396, 500);
MF_FR(bigDocumentData, 400, 504);
MF_FR(input3DScene, 404, 512);
MF_FR(output3DScene, 408, 520);
MF_FR(createNewLayer, 412, 528);
MF_FR(iCCWorkingProfileData, 416, 532);
MF_FR(iCCWorkingProfileSize, 420, 540);
// Thirty pointers come before this field, hence 544 - 424 = 120. Inserting or dropping a field
// anywhere above makes this and the neighbouring checks fail.
MF_FR(bufferSpace64, 424, 544);
MF_FR(maxSpace64, 432, 552);
MF_FR(allowOverrangeColors, 440, 560);
#undef MF_FR

}  // namespace host
