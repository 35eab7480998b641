// The plug-in under each open-source host as its own source drives it: a
// table of picture kinds per host, each with what the host hands over and
// the result the user gets, every departure from a full host named. One
// test (one process) per host.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "PluginFixture.h"
#include "hostkit/HostProfiles.h"

using namespace host;
using hostkit::HostProfile;
using hostkit::ProfileOutcome;
using hostkit::Rgb8;
using hostkit::UserPicture;

namespace {

// What each host does, written from its source (docs/hosts.md), kept apart
// from the profiles so a profile that drifts from its host fails here.
struct HostFacts {
    const char* name;
    bool byteScaleColours;   // components on 0..255: the plug-in must read them so
    bool grayPictures;       // gray documents go over as gray
    bool sixteenBit;         // 16-bit documents go over (as an 8-bit copy)
    bool alphaAlways;        // every picture goes over with a transparency plane
    bool alphaOnlyIfTransparent;
    bool caseZero;           // filterCase left 0, haveMask never set
    bool rectIsSelectionBounds;
    bool rectShortByOne;
    bool columnBytesZero;
    bool whiteOnBlack;       // the host's own default colours, not the user's
    std::vector<std::string> firstRunCalls;
    std::vector<std::string> laterRunCalls;
};

const std::vector<std::string> fullRun = {"parameters", "prepare", "start", "advance", "continue", "advance", "finish"};
const std::vector<std::string> noFinish = {"parameters", "prepare", "start", "advance", "continue", "advance"};
const std::vector<std::string> heldParameters = {"prepare", "start", "advance", "continue", "advance", "finish"};

const HostFacts facts[] = {
    {"PSFilterPdn", false, false, false, true, false, false, true, false, false, false, fullRun, fullRun},
    {"pspiHost", true, true, false, false, false, false, false, false, true, false, fullRun, fullRun},
    {"8bf-host", false, true, true, false, true, false, true, false, false, false, fullRun, heldParameters},
    {"gimp-pspi", false, true, false, false, false, true, true, false, true, false, noFinish, noFinish},
    {"PhotoDemon", true, false, false, true, false, false, false, true, true, true, fullRun, fullRun},
};

struct Kind {
    const char* label;
    bool gray;
    bool alpha;
    int bps;
    bool selection;
    int width = 23, height = 19;
};

const Kind kinds[] = {
    {"Gray8", true, false, 1, false},       {"Gray8Alpha", true, true, 1, false},
    {"RGB8", false, false, 1, false},       {"RGB8Alpha", false, true, 1, false},
    {"Gray8Selection", true, false, 1, true}, {"Gray8AlphaSelection", true, true, 1, true},
    {"RGB8Selection", false, false, 1, true}, {"RGB8AlphaSelection", false, true, 1, true},
    {"Gray16Alpha", true, true, 2, false},  {"RGB16", false, false, 2, false},
    {"RGB16Alpha", false, true, 2, false},  {"RGB8AlphaLarge", false, true, 1, false, 1500, 1100},
};

const Rgb8 userFore = {200, 30, 255};
const Rgb8 userBack = {10, 255, 90};

UserPicture MakePicture(const Kind& k)
{
    UserPicture p;
    p.gray = k.gray;
    p.hasAlpha = k.alpha;
    const int planes = (k.gray ? 1 : 3) + (k.alpha ? 1 : 0);
    p.image = GradientImage(k.width, k.height, planes, k.bps);
    if (k.selection) {
        // A diamond: pixels inside its bounds but outside it are not selected.
        p.selection.assign(static_cast<std::size_t>(k.width) * k.height, 0);
        const int cx = k.width / 2, cy = k.height / 2, r = 7;
        for (int y = 0; y < k.height; ++y)
            for (int x = 0; x < k.width; ++x)
                if (std::abs(x - cx) + std::abs(y - cy) < r) p.selection[static_cast<std::size_t>(y) * k.width + x] = 255;
    }
    return p;
}

// Why a kind does not run under a host; empty when it does.
std::string NotRun(const HostFacts& f, const Kind& k)
{
    if (k.gray && !f.grayPictures) return "the host has RGB documents only";
    if (k.bps == 2 && !f.sixteenBit) return "the host has 8-bit documents only";
    if (k.height > 100 && std::string(f.name) != "8bf-host") return "large picture run under 8bf-host only";
    return "";
}

// Every way this row departs from a full host, in words.
std::string Differences(const HostFacts& f, const Kind& k)
{
    std::string d;
    auto add = [&](const std::string& s) { d += (d.empty() ? "" : "; ") + s; };
    if (f.byteScaleColours) add("colours on 0..255 with the same bytes: read on 0..255");
    if (f.whiteOnBlack) add("the host passes white on black, not the user's colours");
    if (k.gray) add("gray takes the red component of the swatch (by design)");
    if (k.bps == 2) add("16-bit picture filtered on an 8-bit copy (mode flags name 8 bits only, by design)");
    if (f.alphaAlways && !k.alpha) add("an opaque transparency plane is added: every pixel takes the background");
    if (f.caseZero) add("filterCase 0 and no haveMask");
    if (f.columnBytesZero) add("inColumnBytes 0");
    if (f.rectShortByOne) add("last row and column not filtered: the host's region ends one short");
    if (k.selection) add("the host restores unselected pixels");
    if (f.firstRunCalls.back() != "finish") add("no Finish");
    return d.empty() ? "none" : d;
}

// The samples the plug-in was handed: the planes and depth the host sends.
struct Seen {
    int planes;
    bool alpha;
};

Seen SeenFor(const HostFacts& f, const Kind& k, const UserPicture& p)
{
    bool alpha = k.alpha || f.alphaAlways;
    if (f.alphaOnlyIfTransparent && k.alpha) {
        alpha = false;
        const unsigned full = k.bps == 1 ? 255 : 32768;
        for (int y = 0; y < k.height; ++y)
            for (int x = 0; x < k.width; ++x)
                if (p.image.Sample(x, y, p.image.planes - 1) != full) alpha = true;
    }
    return {(k.gray ? 1 : 3) + (alpha ? 1 : 0), alpha};
}

Rect ExpectedRect(const HostFacts& f, const Kind& k, const UserPicture& p)
{
    const int16 w = static_cast<int16>(k.width), h = static_cast<int16>(k.height);
    if (f.rectShortByOne) return {0, 0, static_cast<int16>(h - 1), static_cast<int16>(w - 1)};
    if (!(k.selection && f.rectIsSelectionBounds)) return {0, 0, h, w};
    int top = h, left = w, bottom = 0, right = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (p.selection[static_cast<std::size_t>(y) * w + x]) {
                top = std::min(top, y), left = std::min(left, x);
                bottom = std::max(bottom, y + 1), right = std::max(right, x + 1);
            }
    return {static_cast<int16>(top), static_cast<int16>(left), static_cast<int16>(bottom), static_cast<int16>(right)};
}

// The user's picture after the run, from the reference arithmetic.
hostkit::Image ExpectedPicture(const HostFacts& f, const Kind& k, const UserPicture& p, const Seen& seen,
                               const Rect& rect)
{
    const Rgb8 fore = f.whiteOnBlack ? Rgb8{255, 255, 255} : userFore;
    const Rgb8 back = f.whiteOnBlack ? Rgb8{0, 0, 0} : userBack;
    const unsigned scale = f.byteScaleColours ? 1 : 257;
    const reference::Colour rf = {static_cast<uint16_t>(fore.red * scale), static_cast<uint16_t>(fore.green * scale),
                                  static_cast<uint16_t>(fore.blue * scale)};
    const reference::Colour rb = {static_cast<uint16_t>(back.red * scale), static_cast<uint16_t>(back.green * scale),
                                  static_cast<uint16_t>(back.blue * scale)};
    const int16 mode = k.gray ? plugInModeGrayScale : plugInModeRGBColor;
    const int colourPlanes = k.gray ? 1 : 3;
    const bool sixteen = k.bps == 2;

    // The 8-bit samples handed over, and the plug-in's output for them.
    hostkit::Image in(k.width, k.height, seen.planes, 1), out(k.width, k.height, seen.planes, 1);
    std::vector<unsigned> pixel(seen.planes);
    for (int y = 0; y < k.height; ++y)
        for (int x = 0; x < k.width; ++x) {
            for (int l = 0; l < seen.planes; ++l) {
                const bool isAlpha = seen.alpha && l == colourPlanes;
                unsigned v = isAlpha && !k.alpha ? (sixteen ? 32768u : 255u)
                                                 : p.image.Sample(x, y, isAlpha ? p.image.planes - 1 : l);
                if (sixteen) v = std::min(255u, v >> 7);
                pixel[l] = v;
                in.SetSample(x, y, l, v);
            }
            const bool inside = y >= rect.top && y < rect.bottom && x >= rect.left && x < rect.right;
            for (int l = 0; l < seen.planes; ++l)
                out.SetSample(x, y, l,
                              inside ? reference::ExpectedSample(mode, seen.planes, l, pixel.data(), pixel[l], rf, rb,
                                                                 f.byteScaleColours)
                                     : pixel[l]);
        }

    hostkit::Image want = p.image;
    for (int l = 0; l < seen.planes; ++l) {
        const bool isAlpha = seen.alpha && l == colourPlanes;
        if (isAlpha && !k.alpha) continue;
        const int target = isAlpha ? p.image.planes - 1 : l;
        bool changed = false;
        for (int y = 0; y < k.height; ++y)
            for (int x = 0; x < k.width; ++x) changed = changed || out.Sample(x, y, l) != in.Sample(x, y, l);
        if (sixteen && !changed) continue;
        for (int y = 0; y < k.height; ++y)
            for (int x = 0; x < k.width; ++x) {
                if (k.selection && p.selection[static_cast<std::size_t>(y) * k.width + x] == 0) continue;
                const unsigned v = out.Sample(x, y, l);
                want.SetSample(x, y, target, sixteen ? (v * 32768 + 127) / 255 : v);
            }
    }
    return want;
}

int Mismatches(const hostkit::Image& want, const hostkit::Image& got)
{
    int n = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            for (int l = 0; l < want.planes; ++l)
                if (want.Sample(x, y, l) != got.Sample(x, y, l) && ++n <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " plane " << l << ": got " << got.Sample(x, y, l)
                                  << ", want " << want.Sample(x, y, l);
    return n;
}

void CheckRow(const HostFacts& f, const Kind& k, hostkit::ProfileHost& host, bool laterRun)
{
    SCOPED_TRACE(std::string(f.name) + " / " + k.label + (laterRun ? " (again)" : ""));
    const UserPicture picture = MakePicture(k);
    const ProfileOutcome got = host.Run(picture, userFore, userBack);
    const Seen seen = SeenFor(f, k, picture);
    const Rect rect = ExpectedRect(f, k, picture);

    EXPECT_EQ(got.result, noErr);
    EXPECT_EQ(got.calls, laterRun ? f.laterRunCalls : f.firstRunCalls);
    EXPECT_EQ(got.planes, seen.planes);
    EXPECT_EQ(got.imageMode, k.gray ? plugInModeGrayScale : plugInModeRGBColor);
    EXPECT_EQ(got.filterCase, f.caseZero ? 0 : (seen.alpha ? 4 : 1) + (k.selection ? 1 : 0));
    EXPECT_EQ(got.haveMask != 0, k.selection && !f.caseZero);
    EXPECT_EQ(got.inColumnBytes, f.columnBytesZero ? 0 : seen.planes);
    EXPECT_EQ(got.filterRect.top, rect.top);
    EXPECT_EQ(got.filterRect.left, rect.left);
    EXPECT_EQ(got.filterRect.bottom, rect.bottom);
    EXPECT_EQ(got.filterRect.right, rect.right);
    const unsigned red = f.whiteOnBlack ? 255 : userFore.red;
    EXPECT_EQ(got.foreground.red, red * (f.byteScaleColours ? 1 : 257));
    EXPECT_EQ(Mismatches(ExpectedPicture(f, k, picture, seen, rect), got.picture), 0);

    if (!laterRun)
        std::printf("| %s | %s | %d planes, case %d, rect %d,%d-%d,%d | %s |\n", f.name, k.label, got.planes,
                got.filterCase, got.filterRect.left, got.filterRect.top, got.filterRect.right, got.filterRect.bottom,
                Differences(f, k).c_str());
}

const HostFacts* FactsFor(const std::string& name)
{
    for (const HostFacts& h : facts)
        if (name == h.name) return &h;
    return nullptr;
}

class HostProfileTable : public testing::TestWithParam<const char*> {};

TEST_P(HostProfileTable, EveryPictureKind)
{
    const HostProfile* profile = hostkit::FindProfile(GetParam());
    ASSERT_NE(profile, nullptr);
    const HostFacts* f = FactsFor(GetParam());
    ASSERT_NE(f, nullptr);

    int ran = 0;
    for (const Kind& k : kinds) {
        const std::string why = NotRun(*f, k);
        if (!why.empty()) {
            std::printf("| %s | %s | not run: %s |\n", f->name, k.label, why.c_str());
            continue;
        }
        // A fresh host process for the row, and then the same kind again
        // in it, keeping whatever the host keeps between runs.
        hostkit::ProfileHost host(*profile, ThePlugin().Entry());
        CheckRow(*f, k, host, false);
        if (k.height < 100) CheckRow(*f, k, host, true);
        ++ran;
    }
    EXPECT_GE(ran, 4);
}

#ifndef _WIN64
// GIMP runs each filter in a new process; "repeat with the last values"
// hands back the data slot and parameters an earlier process saved, and
// calls no Parameters. The slot then holds an address from that process.
// Where nothing is mapped there, the call fails as filterBadParameters and
// the picture stays as it was; the host carries on.
TEST(GimpPspi, RepeatWithLastValuesInANewProcess)
{
    const HostProfile* profile = hostkit::FindProfile("gimp-pspi");
    ASSERT_NE(profile, nullptr);
    // The earlier process's address, held reserved and never committed for
    // the whole test: freed instead, a later allocation of this process
    // could land there and the plug-in would write into it.
    void* gone = VirtualAlloc(nullptr, 65536, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(gone, nullptr);
    // Its parameters come back as an HGLOBAL copy of the saved bytes: our
    // master record, a stale data address and "OTOF".
    HGLOBAL saved = GlobalAlloc(GMEM_MOVEABLE, 8);
    ASSERT_NE(saved, nullptr);
    auto* bytes = static_cast<unsigned char*>(GlobalLock(saved));
    const std::uint32_t staleData = 0x7FFE0000u;
    std::memcpy(bytes, &staleData, 4);
    std::memcpy(bytes + 4, "OTOF", 4);
    GlobalUnlock(saved);

    const Kind k = {"RGB8Alpha", false, true, 1, false};
    const UserPicture picture = MakePicture(k);
    hostkit::ProfileHost host(*profile, ThePlugin().Entry());
    const ProfileOutcome got =
        host.RunWithLastValues(picture, userFore, userBack, reinterpret_cast<intptr>(gone), saved);
    EXPECT_EQ(got.result, filterBadParameters);
    EXPECT_EQ(got.calls, (std::vector<std::string>{"prepare"})) << "the host stops at the first error";
    EXPECT_EQ(Mismatches(picture.image, got.picture), 0);
    EXPECT_EQ(host.HostSession().DataSlot(), reinterpret_cast<intptr>(gone)) << "the slot is the host's";
    GlobalFree(saved);
    VirtualFree(gone, 0, MEM_RELEASE);

    // The next interactive run, in its own new process, starts clean.
    hostkit::ProfileHost next(*profile, ThePlugin().Entry());
    CheckRow(*FactsFor("gimp-pspi"), k, next, false);
}
#endif

// The 32-bit-only hosts never meet the 64-bit build.
#ifdef _WIN64
INSTANTIATE_TEST_SUITE_P(Hosts, HostProfileTable, testing::Values("PSFilterPdn", "pspiHost", "8bf-host"),
                         [](const testing::TestParamInfo<const char*>& i) {
                             std::string n = i.param;
                             for (char& c : n) if (c == '-') c = '_';
                             return n;
                         });
#else
INSTANTIATE_TEST_SUITE_P(Hosts, HostProfileTable,
                         testing::Values("PSFilterPdn", "pspiHost", "8bf-host", "gimp-pspi", "PhotoDemon"),
                         [](const testing::TestParamInfo<const char*>& i) {
                             std::string n = i.param;
                             for (char& c : n) if (c == '-') c = '_';
                             return n;
                         });
#endif

// The rule through the real DLL: the same 8-bit components read on 0..255
// when the bytes match, on 0..65535 when the host left the bytes zero.
TEST(ColourScaleThroughDll, BytesDecideTheScale)
{
    struct Case {
        const char* label;
        bool matchingBytes;
    } cases[] = {{"matching bytes", true}, {"bytes left zero", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        hostkit::Image image = GradientImage(16, 16, 4, 1);
        const hostkit::Image original = image;
        hostkit::HostOptions options;
        options.foreground = {200, 30, 255};
        options.background = {10, 255, 90};
        if (c.matchingBytes) {
            const FilterColor f = {200, 30, 255, 0xFF}, b = {10, 255, 90, 0xFF};
            std::memcpy(options.foreColor, f, 4);
            std::memcpy(options.backColor, b, 4);
        }
        hostkit::Session session(ThePlugin().Entry());
        session.Prepare(&image, options);
        ASSERT_EQ(session.Run(), noErr);
        const Rect whole = {0, 0, 16, 16};
        EXPECT_EQ(ReferenceMismatches(original, image, options, whole, c.matchingBytes), 0);
        // A fully transparent pixel takes the foreground: 200 on the byte
        // scale, 200/257 rounded otherwise.
        EXPECT_EQ(image.Sample(0, 0, 0), c.matchingBytes ? 200u : 1u);
    }
}

}  // namespace
