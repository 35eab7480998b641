// A stand-in filter plug-in for matteforger's tests. MF_TEST_FILTER says
// what it does at Start, as words separated by commas; fault, hang and pass
// may name a width (fault:13) to pick out one picture of a batch:
//   (unset)          request nothing: the picture comes back as it went in
//   error:N          report result N
//   fault[:W]        write through a null pointer
//   hang[:W]         never return, never look at abortProc
//   pass[:W]         as unset: the picture comes back as it went in
//   wait:FILE        create FILE, then ask abortProc until it says cancel
//                    (at most 60 s) and report userCanceledErr
//   invert           invert every colour sample of the filter rectangle
//                    (8-bit), reading the input and writing the output
//   suites           use every suite the host gives, as filters do, and check
//                    the answers: the first that is wrong is reported as the
//                    filter's own error text (errReportString). Parameters
//                    reads the count ('Cnt ') of the descriptor the host plays
//                    back; Finish writes the count plus one
//   report           report "The stand-in says no." as its own error text
//   lack             ask the basic suite for a suite no host has and stop
//                    with errPlugInHostInsufficient
//   levels[:N]       set every colour sample to its level (8-bit), kept in
//                    the parameters handle: N (100 if not given) in a new
//                    session, or what the descriptor the host plays back says
//                    ('Levl', read at Parameters or Start); Finish writes it
//   dialog           with levels: when the host lets it show its dialog,
//                    Parameters shows a box titled "Stand-in dialog"; once it
//                    is closed the level is 200. MF_TEST_FILTER_COUNT names a
//                    file that gets one line per dialog shown
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostapi/HostInterface.h"

using namespace host;

namespace {

void Invert(FilterRecord* fr)
{
    const Rect& r = fr->filterRect;
    const int colours = fr->planes == 2 || fr->planes == 4 ? fr->planes - 1 : fr->planes;
    for (int y = 0; y < r.bottom - r.top; ++y) {
        const auto* in = static_cast<const unsigned char*>(fr->inData) + y * fr->inRowBytes;
        auto* out = static_cast<unsigned char*>(fr->outData) + y * fr->outRowBytes;
        for (int x = 0; x < r.right - r.left; ++x)
            for (int c = 0; c < colours; ++c)
                out[x * fr->outColumnBytes + c] = static_cast<unsigned char>(255 - in[x * fr->inColumnBytes + c]);
    }
}

// ---- suites ---------------------------------------------------------------

constexpr OSType Code(const char (&c)[5])
{
    return static_cast<OSType>(static_cast<unsigned char>(c[0])) << 24 |
           static_cast<OSType>(static_cast<unsigned char>(c[1])) << 16 |
           static_cast<OSType>(static_cast<unsigned char>(c[2])) << 8 | static_cast<unsigned char>(c[3]);
}

// The filter's own error text; errReportString when the host has a place for it.
int16 Report(FilterRecord* fr, const char* text)
{
    auto* s = static_cast<unsigned char*>(fr->errorString);
    if (s == nullptr) return filterBadParameters;
    const std::size_t n = std::strlen(text) < 255 ? std::strlen(text) : 255;
    s[0] = static_cast<unsigned char>(n);
    std::memcpy(s + 1, text, n);
    return errReportString;
}

int32 descriptorCount = 0;  // what Parameters read from the played descriptor

// Paints two red pixels through displayPixels into a bitmap of our own and
// reads them back: the host's painting reached the device context.
const char* CheckDisplay(FilterRecord* fr)
{
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 4;
    info.bmiHeader.biHeight = -2;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    unsigned char rgb[6] = {255, 0, 0, 255, 0, 0};
    PSPixelMap map = {};
    map.version = 1;
    map.bounds = {0, 0, 1, 2};
    map.imageMode = plugInModeRGBColor;
    map.rowBytes = 6, map.colBytes = 3, map.planeBytes = 1;
    map.baseAddr = rgb;
    const VRect rect = {0, 0, 1, 2};
    const OSErr e = fr->displayPixels(&map, &rect, 1, 2, dc);
    GdiFlush();
    const COLORREF painted = GetPixel(dc, 3, 1), untouched = GetPixel(dc, 0, 0);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    if (e != noErr) return "displayPixels failed";
    if (painted != RGB(255, 0, 0) || untouched != RGB(0, 0, 0)) return "displayPixels painted the wrong pixels";
    return nullptr;
}

// Every suite once, the way a filter leans on it; the first wrong answer.
const char* CheckSuites(FilterRecord* fr)
{
    HandleProcs* h = fr->handleProcs;
    if (h == nullptr || h->numHandleProcs < 8) return "no handle suite";
    Handle handle = h->newProc(16);
    if (handle == nullptr) return "newProc failed";
    std::memcpy(h->lockProc(handle, 1), "sixteen bytes!!", 16);
    h->unlockProc(handle);
    if (h->setSizeProc(handle, 32) != noErr || h->getSizeProc(handle) != 32) return "setSizeProc failed";
    if (std::memcmp(h->lockProc(handle, 0), "sixteen bytes!!", 16) != 0) return "a resized handle lost its bytes";
    h->unlockProc(handle);
    if (h->lockProc(reinterpret_cast<Handle>(&descriptorCount), 0) != nullptr) return "a foreign handle was locked";

    auto* b = static_cast<BufferProcs*>(fr->bufferProcs);
    if (b == nullptr || b->numBufferProcs < 8) return "no buffer suite with the 64-bit procedures";
    BufferID buffer = nullptr, buffer64 = nullptr;
    if (b->allocateProc(1000, &buffer) != noErr || b->allocateProc64(int64(1) << 20, &buffer64) != noErr)
        return "buffer allocation failed";
    Ptr p = b->lockProc(buffer, 0);
    if (p == nullptr) return "buffer lock failed";
    std::memset(p, 1, 1000);
    b->unlockProc(buffer);
    if (b->allocateProc(-1, &buffer) == noErr || b->spaceProc() <= 0) return "buffer space answers wrong";
    b->freeProc(buffer);
    b->freeProc(buffer64);

    auto* prop = static_cast<PropertyProcs*>(fr->propertyProcs);
    intptr simple = 0;
    Handle complex = nullptr;
    if (prop == nullptr || prop->getPropertyProc(Code("8BIM"), Code("nuch"), 0, &simple, &complex) != noErr ||
        simple != fr->planes)
        return "number of channels";
    if (prop->getPropertyProc(Code("8BIM"), Code("docW"), 0, &simple, &complex) != noErr ||
        simple != fr->imageSize.h)
        return "document width";
    if (prop->getPropertyProc(Code("8BIM"), Code("titl"), 0, &simple, &complex) != noErr || complex == nullptr ||
        h->getSizeProc(complex) <= 0)
        return "title";
    h->disposeProc(complex);

    auto* r = static_cast<ResourceProcs*>(fr->resourceProcs);
    if (r == nullptr || r->addProc(Code("SIn1"), handle) != noErr || r->countProc(Code("SIn1")) != 1) return "resources";
    Handle copy = r->getProc(Code("SIn1"), 1);
    if (copy == nullptr || h->getSizeProc(copy) != 32) return "resource copy";
    h->disposeProc(copy);
    r->deleteProc(Code("SIn1"), 1);
    if (r->countProc(Code("SIn1")) != 0) return "resource delete";
    h->disposeProc(handle);

    ColorServicesInfo c = {};
    c.infoSize = sizeof c;
    c.selector = 1;
    c.sourceSpace = 0;  // RGB
    c.resultSpace = 1;  // HSB
    c.colorComponents[0] = 255;
    if (fr->colorServices == nullptr || fr->colorServices(&c) != noErr || c.colorComponents[0] != 0 ||
        c.colorComponents[1] != 255 || c.colorComponents[2] != 255)
        return "colour conversion";

    auto* sp = static_cast<SPBasicSuite*>(fr->sSPBasic);
    const void* suite = &c;
    if (sp == nullptr || sp->AcquireSuite("Stand-in Wish Suite", 2, &suite) == kSPNoError || suite != nullptr)
        return "an unknown suite was given";
    void* block = nullptr;
    if (sp->AllocateBlock(64, &block) != kSPNoError || block == nullptr || sp->FreeBlock(block) != kSPNoError)
        return "basic suite blocks";
    if (sp->AcquireSuite("Photoshop Handle Suite for Plug-ins", 2, &suite) != kSPNoError || suite == nullptr)
        return "no handle suite by name";
    const auto* handles2 = static_cast<const PSHandleSuite2*>(suite);
    Handle named = handles2->New(4);
    Ptr at = nullptr;
    Boolean wasLocked = 1;
    handles2->SetLock(named, 1, &at, &wasLocked);
    if (at == nullptr || wasLocked != 0 || at != h->lockProc(named, 0)) return "the named handle suite's SetLock";
    h->unlockProc(named);
    handles2->SetLock(named, 0, &at, &wasLocked);
    handles2->Dispose(named);
    sp->ReleaseSuite("Photoshop Handle Suite for Plug-ins", 2);

    auto* ports = static_cast<ChannelPortProcs*>(fr->channelPortProcs);
    PixelMemoryDesc desc = {};
    VRect rect = {0, 0, 1, 1}, wrote = {};
    if (ports == nullptr || ports->readPixelsProc(nullptr, nullptr, &rect, &desc, &wrote) == noErr)
        return "channel ports";
    fr->processEvent(nullptr);
    return CheckDisplay(fr);
}

void ReadDescriptor(FilterRecord* fr)
{
    auto* d = static_cast<PIDescriptorParameters*>(fr->descriptorParameters);
    if (d == nullptr || d->descriptor == nullptr) return;
    ReadDescriptorProcs* r = d->readDescriptorProcs;
    PIReadDescriptor token = r->openReadDescriptorProc(d->descriptor, nullptr);
    DescriptorKeyID key;
    DescriptorTypeID type;
    int32 flags;
    while (r->getKeyProc(token, &key, &type, &flags))
        if (key == Code("Cnt ")) r->getIntegerProc(token, &descriptorCount);
    r->closeReadDescriptorProc(token);
    fr->handleProcs->disposeProc(d->descriptor);
    d->descriptor = nullptr;
}

void WriteDescriptor(FilterRecord* fr)
{
    auto* d = static_cast<PIDescriptorParameters*>(fr->descriptorParameters);
    if (d == nullptr) return;
    WriteDescriptorProcs* w = d->writeDescriptorProcs;
    PIWriteDescriptor token = w->openWriteDescriptorProc();
    w->putIntegerProc(token, Code("Cnt "), descriptorCount + 1);
    unsigned char name[] = "\x08stand-in";
    w->putStringProc(token, Code("Nm  "), name);
    w->closeWriteDescriptorProc(token, &d->descriptor);
}

// The level lives in the parameters handle the host keeps, as filters keep
// their choices: a new host session starts from the default again.
int32* Level(FilterRecord* fr, int32 initial)
{
    if (fr->parameters == nullptr) {
        fr->parameters = fr->handleProcs->newProc(sizeof(int32));
        *reinterpret_cast<int32*>(fr->handleProcs->lockProc(fr->parameters, 0)) = initial;
        fr->handleProcs->unlockProc(fr->parameters);
    }
    return reinterpret_cast<int32*>(fr->handleProcs->lockProc(fr->parameters, 0));
}

void ReadLevel(FilterRecord* fr, int32* level)
{
    auto* d = static_cast<PIDescriptorParameters*>(fr->descriptorParameters);
    if (d == nullptr || d->descriptor == nullptr) return;
    ReadDescriptorProcs* r = d->readDescriptorProcs;
    PIReadDescriptor token = r->openReadDescriptorProc(d->descriptor, nullptr);
    DescriptorKeyID key;
    DescriptorTypeID type;
    int32 flags;
    while (r->getKeyProc(token, &key, &type, &flags))
        if (key == Code("Levl")) r->getIntegerProc(token, level);
    r->closeReadDescriptorProc(token);
    fr->handleProcs->disposeProc(d->descriptor);
    d->descriptor = nullptr;
}

void WriteLevel(FilterRecord* fr, int32 level)
{
    auto* d = static_cast<PIDescriptorParameters*>(fr->descriptorParameters);
    if (d == nullptr) return;
    PIWriteDescriptor token = d->writeDescriptorProcs->openWriteDescriptorProc();
    d->writeDescriptorProcs->putIntegerProc(token, Code("Levl"), level);
    d->writeDescriptorProcs->closeWriteDescriptorProc(token, &d->descriptor);
}

void ShowDialog(FilterRecord* fr, int32* level)
{
    auto* d = static_cast<PIDescriptorParameters*>(fr->descriptorParameters);
    if (d == nullptr || d->playInfo != 1) return;  // the host says: no dialog
    if (const char* count = std::getenv("MF_TEST_FILTER_COUNT"))
        if (FILE* f = std::fopen(count, "ab")) {
            std::fputs("dialog\n", f);
            std::fclose(f);
        }
    MessageBoxA(nullptr, "The stand-in's dialog: closing it chooses level 200.", "Stand-in dialog", MB_OK);
    *level = 200;
}

void Fill(FilterRecord* fr, int32 level)
{
    const Rect& r = fr->filterRect;
    const int colours = fr->planes == 2 || fr->planes == 4 ? fr->planes - 1 : fr->planes;
    for (int y = 0; y < r.bottom - r.top; ++y) {
        auto* out = static_cast<unsigned char*>(fr->outData) + y * fr->outRowBytes;
        for (int x = 0; x < r.right - r.left; ++x)
            for (int c = 0; c < colours; ++c) out[x * fr->outColumnBytes + c] = static_cast<unsigned char>(level);
    }
}

// The word of `mode` that starts with `name`, or null.
const char* Word(const char* mode, const char* name)
{
    const std::size_t n = std::strlen(name);
    for (const char* p = mode; *p;) {
        if (std::strncmp(p, name, n) == 0 && (p[n] == '\0' || p[n] == ',' || p[n] == ':')) return p + n;
        const char* comma = std::strchr(p, ',');
        if (comma == nullptr) break;
        p = comma + 1;
    }
    return nullptr;
}

// fault, or fault:W when the picture is W pixels wide.
bool Applies(const char* rest, const FilterRecord* fr)
{
    return rest != nullptr && (*rest != ':' || std::atoi(rest + 1) == fr->imageSize.h);
}

}  // namespace

extern "C" __declspec(dllexport) void MF_CDECL PluginMain(int16 selector, void* paramBlock, intptr*, int16* result)
{
    *result = noErr;
    if (selector == filterSelectorAbout) return;
    auto* fr = static_cast<FilterRecord*>(paramBlock);
    const char* mode = std::getenv("MF_TEST_FILTER");
    if (mode == nullptr) mode = "";
    const bool invert = Word(mode, "invert") != nullptr;
    const bool suites = Word(mode, "suites") != nullptr;
    if (suites && selector == filterSelectorParameters) ReadDescriptor(fr);
    if (suites && selector == filterSelectorFinish) WriteDescriptor(fr);
    const char* levelWord = Word(mode, "levels");
    const bool levels = levelWord != nullptr;
    int32* level = nullptr;
    if (levels && selector != filterSelectorPrepare)
        level = Level(fr, *levelWord == ':' ? std::atoi(levelWord + 1) : 100);
    if (levels && (selector == filterSelectorParameters || selector == filterSelectorStart)) ReadLevel(fr, level);
    if (levels && selector == filterSelectorParameters && Word(mode, "dialog")) ShowDialog(fr, level);
    if (levels && selector == filterSelectorFinish) WriteLevel(fr, *level);
    if (selector == filterSelectorStart) {
        fr->inRect = fr->outRect = fr->maskRect = Rect{0, 0, 0, 0};
        if (const char* code = Word(mode, "error")) {
            *result = static_cast<int16>(std::atoi(code + 1));
        } else if (Applies(Word(mode, "fault"), fr)) {
            *static_cast<volatile int*>(nullptr) = 1;
        } else if (Applies(Word(mode, "hang"), fr)) {
            for (;;) Sleep(1000);
        } else if (Applies(Word(mode, "pass"), fr)) {
            return;
        } else if (const char* marker = Word(mode, "wait")) {
            if (FILE* f = std::fopen(marker + 1, "wb")) std::fclose(f);
            for (int i = 0; i < 6000; ++i) {
                if (fr->abortProc()) {
                    *result = userCanceledErr;
                    return;
                }
                Sleep(10);
            }
        } else if (suites) {
            if (const char* wrong = CheckSuites(fr)) *result = Report(fr, wrong);
        } else if (Word(mode, "report")) {
            *result = Report(fr, "The stand-in says no.");
        } else if (Word(mode, "lack")) {
            const void* suite = nullptr;
            auto* sp = static_cast<SPBasicSuite*>(fr->sSPBasic);
            if (sp == nullptr || sp->AcquireSuite("Stand-in Wish Suite", 2, &suite) != kSPNoError)
                *result = errPlugInHostInsufficient;
        } else if (invert || levels) {
            fr->inRect = fr->outRect = fr->filterRect;
            fr->inLoPlane = fr->outLoPlane = 0;
            fr->inHiPlane = fr->outHiPlane = static_cast<int16>(fr->planes - 1);
            *result = fr->advanceState();
        }
    } else if (selector == filterSelectorContinue) {
        if (invert) Invert(fr);
        if (levels) Fill(fr, *level);
        fr->inRect = fr->outRect = fr->maskRect = Rect{0, 0, 0, 0};
    }
}
