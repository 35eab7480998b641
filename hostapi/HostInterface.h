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

struct VRect {
    int32 top;
    int32 left;
    int32 bottom;
    int32 right;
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
static_assert(sizeof(VPoint) == 8 && offsetof(VPoint, v) == 0 && offsetof(VPoint, h) == 4);
static_assert(sizeof(VRect) == 16 && offsetof(VRect, top) == 0 && offsetof(VRect, left) == 4 &&
              offsetof(VRect, bottom) == 8 && offsetof(VRect, right) == 12);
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

// ---- BigDocumentStruct (natural alignment) ---------------------------------
// The record's sizes and requests in 32-bit coordinates; a plug-in that sets
// PluginUsing32BitCoordinates makes its requests here instead.

struct BigDocumentStruct {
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
    paramErr = -50,
    memFullErr = -108,
    userCanceledErr = -128,
    filterBadParameters = -30100,
    errPlugInHostInsufficient = -30900,
};

// What the host puts beyond the picture's edge (inputPadding, outputPadding,
// maskPadding); 0..255 is a byte value to fill with.
enum : int16 {
    plugInWantsEdgeReplication = -1,
    plugInDoesNotWantPadding = -2,
    plugInWantsErrorOnBoundsException = -3,
};

// wantLayout, honoured when the host sets supportsAlternateLayouts: the
// nesting of a delivered buffer, outermost first.
enum : int16 {
    piLayoutTraditional = 0,  // rows, columns, planes; column bytes = planes
    piLayoutRowsColumnsPlanes = 1,
    piLayoutRowsPlanesColumns = 2,
    piLayoutColumnsRowsPlanes = 3,
    piLayoutColumnsPlanesRows = 4,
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
    filterCaseFlatImageNoSelection = 1,
    filterCaseFlatImageWithSelection = 2,
    filterCaseFloatingSelection = 3,
    filterCaseEditableTransparencyNoSelection = 4,
    filterCaseEditableTransparencyWithSelection = 5,
    filterCaseProtectedTransparencyNoSelection = 6,
    filterCaseProtectedTransparencyWithSelection = 7,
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
MF_FR(bufferSpace64, 424, 544);
MF_FR(maxSpace64, 432, 552);
MF_FR(allowOverrangeColors, 440, 560);
#undef MF_FR

}  // namespace host
