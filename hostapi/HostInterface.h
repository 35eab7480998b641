// The filter host interface as Matteforger sees it: records, callbacks,
// selectors, result codes and image modes. Declared by us from the binary
// layout hosts use on Windows; every offset the plug-in touches is asserted
// below, so a wrong declaration fails the build instead of corrupting a host.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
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

struct Point {
    int16 v;
    int16 h;
};

struct Rect {
    int16 top;
    int16 left;
    int16 bottom;
    int16 right;
};

struct VPoint {
    int32 v;
    int32 h;
};

struct RGBColor {
    uint16 red;
    uint16 green;
    uint16 blue;
};

using FilterColor = unsigned char[4];

struct PlugInMonitor {
    Fixed gamma, redX, redY, greenX, greenY, blueX, blueY, whiteX, whiteY, ambient;
};

struct PlatformData {
    intptr hwnd;
};

static_assert(sizeof(Point) == 4 && offsetof(Point, v) == 0 && offsetof(Point, h) == 2);
static_assert(sizeof(Rect) == 8 && offsetof(Rect, top) == 0 && offsetof(Rect, left) == 2 &&
              offsetof(Rect, bottom) == 4 && offsetof(Rect, right) == 6);
static_assert(sizeof(RGBColor) == 6 && offsetof(RGBColor, red) == 0 &&
              offsetof(RGBColor, green) == 2 && offsetof(RGBColor, blue) == 4);
static_assert(sizeof(PlugInMonitor) == 40);
static_assert(sizeof(PlatformData) == sizeof(void*) && offsetof(PlatformData, hwnd) == 0);

// ---- Callbacks (cdecl on 32-bit Windows) ----------------------------------

using TestAbortProc = Boolean(MF_CDECL*)();
using ProgressProc = void(MF_CDECL*)(int32 done, int32 total);
using AdvanceStateProc = OSErr(MF_CDECL*)();
using HostProc = void(MF_CDECL*)(int16 selector, intptr* data);
using ProcessEventProc = void(MF_CDECL*)(void* event);
using DisplayPixelsProc = void*;  // never called by us
using ColorServicesProc = void*;  // never called by us
using GetPropertyProc = void*;    // never called by us

using NewPIHandleProc = Handle(MF_CDECL*)(int32 size);
using DisposePIHandleProc = void(MF_CDECL*)(Handle h);
using GetPIHandleSizeProc = int32(MF_CDECL*)(Handle h);
using SetPIHandleSizeProc = OSErr(MF_CDECL*)(Handle h, int32 newSize);
using LockPIHandleProc = Ptr(MF_CDECL*)(Handle h, Boolean moveHigh);
using UnlockPIHandleProc = void(MF_CDECL*)(Handle h);
using RecoverSpaceProc = void(MF_CDECL*)(int32 size);

// ---- HandleProcs (natural alignment) --------------------------------------

struct HandleProcs {
    int16 handleProcsVersion;
    int16 numHandleProcs;
    NewPIHandleProc newProc;
    DisposePIHandleProc disposeProc;
    GetPIHandleSizeProc getSizeProc;
    SetPIHandleSizeProc setSizeProc;
    LockPIHandleProc lockProc;
    UnlockPIHandleProc unlockProc;
    RecoverSpaceProc recoverSpaceProc;
    DisposePIHandleProc disposeRegularHandleProc;
};

// ---- AboutRecord (natural alignment) --------------------------------------

struct AboutRecord {
    PlatformData* platformData;
    void* sSPBasic;
    void* plugInRef;
    char reserved[244];
};

// ---- FilterRecord (4-byte packing on Windows) -----------------------------

#pragma pack(push, 4)
struct FilterRecord {
    int32 serialNumber;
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
    int16 inLoPlane;
    int16 inHiPlane;
    Rect outRect;
    int16 outLoPlane;
    int16 outHiPlane;
    void* inData;
    int32 inRowBytes;
    void* outData;
    int32 outRowBytes;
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
    Fixed imageHRes;
    Fixed imageVRes;
    Point floatCoord;
    Point wholeSize;
    PlugInMonitor monitor;
    PlatformData* platformData;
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
    Fixed inputRate;
    Fixed maskRate;
    ColorServicesProc colorServices;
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
    int32 inColumnBytes;
    int32 inPlaneBytes;
    int32 outColumnBytes;
    int32 outPlaneBytes;
    void* imageServicesProcs;
    void* propertyProcs;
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
    void* errorString;
    void* channelPortProcs;
    void* documentInfo;
    void* sSPBasic;
    void* plugInRef;
    int32 depth;
    Handle iCCprofileData;
    int32 iCCprofileSize;
    int32 canUseICCProfiles;
    // Newer hosts append more fields; older ones end with reserved space.
    // Hosts allocate the record, so its total size is theirs to choose.
    int32 hasImageScrap;
    void* bigDocumentData;
    void* input3DScene;
    void* output3DScene;
    Boolean createNewLayer;
    Handle iCCWorkingProfileData;
    int32 iCCWorkingProfileSize;
    int64 bufferSpace64;
    int64 maxSpace64;
    Boolean allowOverrangeColors;
    char reserved[45];
};
#pragma pack(pop)

// ---- Selectors, results, modes --------------------------------------------

enum : int16 {
    filterSelectorAbout = 0,
    filterSelectorParameters = 1,
    filterSelectorPrepare = 2,
    filterSelectorStart = 3,
    filterSelectorContinue = 4,
    filterSelectorFinish = 5,
};

enum : OSErr {
    noErr = 0,
    memFullErr = -108,
    userCanceledErr = -128,
    filterBadParameters = -30100,
};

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
#define MF_AT(off32, off64) (off64)
#endif

static_assert(offsetof(HandleProcs, handleProcsVersion) == 0);
static_assert(offsetof(HandleProcs, numHandleProcs) == 2);
static_assert(offsetof(HandleProcs, newProc) == MF_AT(4, 8));
static_assert(offsetof(HandleProcs, disposeProc) == MF_AT(8, 16));
static_assert(offsetof(HandleProcs, getSizeProc) == MF_AT(12, 24));
static_assert(offsetof(HandleProcs, setSizeProc) == MF_AT(16, 32));
static_assert(offsetof(HandleProcs, lockProc) == MF_AT(20, 40));
static_assert(offsetof(HandleProcs, unlockProc) == MF_AT(24, 48));
static_assert(offsetof(HandleProcs, recoverSpaceProc) == MF_AT(28, 56));
static_assert(offsetof(HandleProcs, disposeRegularHandleProc) == MF_AT(32, 64));

static_assert(offsetof(AboutRecord, platformData) == 0);
static_assert(offsetof(AboutRecord, sSPBasic) == MF_AT(4, 8));
static_assert(offsetof(AboutRecord, plugInRef) == MF_AT(8, 16));
static_assert(offsetof(AboutRecord, reserved) == MF_AT(12, 24));

#define MF_FR(field, off32, off64) \
    static_assert(offsetof(FilterRecord, field) == MF_AT(off32, off64), "FilterRecord." #field)
MF_FR(serialNumber, 0, 0);
MF_FR(abortProc, 4, 4);
MF_FR(progressProc, 8, 12);
MF_FR(parameters, 12, 20);
MF_FR(imageSize, 16, 28);
MF_FR(planes, 20, 32);
MF_FR(filterRect, 22, 34);
MF_FR(background, 30, 42);
MF_FR(foreground, 36, 48);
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
MF_FR(maskRect, 96, 116);
MF_FR(maskData, 104, 124);
MF_FR(backColor, 112, 136);
MF_FR(foreColor, 116, 140);
MF_FR(hostSig, 120, 144);
MF_FR(imageMode, 128, 156);
MF_FR(wholeSize, 144, 172);
MF_FR(monitor, 148, 176);
MF_FR(platformData, 188, 216);
MF_FR(handleProcs, 208, 256);
MF_FR(filterCase, 216, 268);
MF_FR(advanceState, 224, 280);
MF_FR(supportsPadding, 237, 301);
MF_FR(inputPadding, 238, 302);
MF_FR(outputPadding, 240, 304);
MF_FR(maskPadding, 242, 306);
MF_FR(inputRate, 248, 312);
MF_FR(maskRate, 252, 316);
MF_FR(colorServices, 256, 320);
MF_FR(inColumnBytes, 300, 368);
MF_FR(inPlaneBytes, 304, 372);
MF_FR(outColumnBytes, 308, 376);
MF_FR(outPlaneBytes, 312, 380);
MF_FR(descriptorParameters, 356, 432);
MF_FR(sSPBasic, 372, 464);
MF_FR(depth, 380, 480);
MF_FR(canUseICCProfiles, 392, 496);
MF_FR(hasImageScrap, 396, 500);
MF_FR(bigDocumentData, 400, 504);
MF_FR(createNewLayer, 412, 528);
MF_FR(bufferSpace64, 424, 544);
MF_FR(maxSpace64, 432, 552);
MF_FR(allowOverrangeColors, 440, 560);
#undef MF_FR

}  // namespace host
