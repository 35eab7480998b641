// The plug-in as each host application sees it. This program is copied
// under a host's file name (tests/wine/run-as-host.sh) and told, through
// the environment, which kind of host that name should make of it; every
// test then checks the behaviour of that kind from the host side.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "PluginFixture.h"
#include "base/HostKind.h"
#include "base/ModuleInstance.h"
#include "entry/DllMain.h"

using namespace host;

namespace {

// ---- What this copy of the program should see ----------------------------

struct Expected {
    std::string kindName;  // "photoshop", "aftereffects", "premiere", "fireworks", "other"
    std::string fileName;  // the name this copy was given
    long pathLength = -1;  // the full path's length, when the driver made it so
    HostKind kind = hostOther;
};

Expected expected;

bool ReadExpected()
{
    const char* kind = std::getenv("MF_EXPECT_KIND");
    const char* name = std::getenv("MF_EXPECT_NAME");
    if (kind == nullptr || name == nullptr) return false;
    expected.kindName = kind;
    expected.fileName = name;
    const char* length = std::getenv("MF_EXPECT_PATH_LENGTH");
    if (length != nullptr && *length != '\0') expected.pathLength = std::atol(length);
    struct Known {
        const char* name;
        HostKind kind;
    } known[] = {{"photoshop", hostPhotoshop},
                 {"aftereffects", hostAfterEffects},
                 {"premiere", hostPremiere},
                 {"fireworks", hostFireworks},
                 {"other", hostOther}};
    for (const Known& k : known)
        if (expected.kindName == k.name) {
            expected.kind = k.kind;
            return true;
        }
    return false;
}

bool Fireworks() { return expected.kind == hostFireworks; }
bool Premiere() { return expected.kind == hostPremiere; }

// The size of the module's global record: two pointers and a rectangle.
const int32 globalsSize = 2 * sizeof(void*) + sizeof(Rect);
const std::size_t workRectOffset = 2 * sizeof(void*);

// ---- A handle suite that counts ------------------------------------------

struct HostHandle {
    char* data;
    int32 size;
    int locks;
};

struct CountingSuite {
    HandleProcs procs = {};
    int newCalls = 0, disposeCalls = 0, getSizeCalls = 0, setSizeCalls = 0, lockCalls = 0, unlockCalls = 0;
    bool failNew = false;
    bool failLock = false;
    std::vector<std::string>* events = nullptr;  // shared with the driver's call marks
    std::vector<std::unique_ptr<HostHandle>> made;
    std::vector<std::unique_ptr<char[]>> blocks;  // current and moved-away data, kept so stale use shows

    CountingSuite();
    int HostCalls() const { return newCalls + disposeCalls + getSizeCalls + setSizeCalls + lockCalls + unlockCalls; }
    bool IsHostHandle(intptr h) const
    {
        for (const auto& m : made)
            if (reinterpret_cast<intptr>(m.get()) == h) return true;
        return false;
    }
    std::string Name(Handle h) const
    {
        for (std::size_t i = 0; i < made.size(); ++i)
            if (made[i].get() == h) return "#" + std::to_string(i);
        return "?";
    }
    void Log(const std::string& event)
    {
        if (events) events->push_back(event);
    }
};

CountingSuite* suite = nullptr;  // the suite the callbacks answer for

Handle MF_CDECL NewProc(int32 size)
{
    ++suite->newCalls;
    suite->Log("new " + std::to_string(size));
    if (suite->failNew || size < 0) return nullptr;
    auto block = std::make_unique<char[]>(size > 0 ? size : 1);
    std::memset(block.get(), 0x5A, size > 0 ? size : 1);  // a host need not zero its handles
    auto handle = std::make_unique<HostHandle>(HostHandle{block.get(), size, 0});
    suite->blocks.push_back(std::move(block));
    suite->made.push_back(std::move(handle));
    return suite->made.back().get();
}

void MF_CDECL DisposeProc(Handle h)
{
    ++suite->disposeCalls;
    suite->Log("dispose " + suite->Name(h));
}

int32 MF_CDECL GetSizeProc(Handle h)
{
    ++suite->getSizeCalls;
    suite->Log("getSize " + suite->Name(h));
    return static_cast<HostHandle*>(h)->size;
}

OSErr MF_CDECL SetSizeProc(Handle h, int32)
{
    ++suite->setSizeCalls;
    suite->Log("setSize " + suite->Name(h));
    return memFullErr;
}

// Every first lock moves the data, as a host that compacts its heap may: a
// module that kept the old address would read poison.
Ptr MF_CDECL LockProc(Handle h, Boolean moveHigh)
{
    ++suite->lockCalls;
    suite->Log("lock " + suite->Name(h) + " " + std::to_string(moveHigh));
    if (suite->failLock) return nullptr;
    auto* hh = static_cast<HostHandle*>(h);
    if (hh->locks++ == 0) {
        auto moved = std::make_unique<char[]>(hh->size > 0 ? hh->size : 1);
        std::memcpy(moved.get(), hh->data, hh->size);
        std::memset(hh->data, 0xDD, hh->size);
        hh->data = moved.get();
        suite->blocks.push_back(std::move(moved));
    }
    return hh->data;
}

void MF_CDECL UnlockProc(Handle h)
{
    ++suite->unlockCalls;
    suite->Log("unlock " + suite->Name(h));
    auto* hh = static_cast<HostHandle*>(h);
    --hh->locks;
}

CountingSuite::CountingSuite()
{
    procs.handleProcsVersion = 1;
    procs.numHandleProcs = 8;
    procs.newProc = NewProc;
    procs.disposeProc = DisposeProc;
    procs.getSizeProc = GetSizeProc;
    procs.setSizeProc = SetSizeProc;
    procs.lockProc = LockProc;
    procs.unlockProc = UnlockProc;
}

// ---- A host session that marks its calls ----------------------------------

struct Driver;
Driver* driver = nullptr;  // the driver the callback thunks answer for

struct Driver {
    hostkit::Image image;
    hostkit::Image original;
    CountingSuite counting;
    hostkit::Session session{ThePlugin().Entry()};
    std::vector<std::string> events;  // "begin N" / "end N" around calls, handle events, "advance", "progress"
    hostkit::HostOptions options;
    bool useSuite = true;
    // What the host does inside its callbacks, besides answering.
    void (*inCallback)(Driver&) = nullptr;
    std::vector<Point> wholeSizeSeen;  // wholeSize as the handlers saw it in callbacks

    explicit Driver(hostkit::Image img, hostkit::HostOptions opts = {}) : image(img), original(img), options(opts)
    {
        counting.events = &events;
        Restart();
    }
    ~Driver()
    {
        if (suite == &counting) suite = nullptr;
        if (driver == this) driver = nullptr;
    }

    FilterRecord& fr() { return session.Record(); }

    // A new run over the original image, keeping the data slot and the
    // parameters the way a host does.
    void Restart()
    {
        image = original;
        session.Prepare(&image, options);
        Hook();
    }
    void Hook();

    int16 Call(int16 selector)
    {
        suite = &counting;
        driver = this;
        fr().handleProcs = useSuite ? &counting.procs : nullptr;
        events.push_back("begin " + std::to_string(selector));
        const int16 result = session.Call(selector);
        events.push_back("end " + std::to_string(selector));
        return result;
    }

    int16 Run()
    {
        int16 result = noErr;
        for (int16 s : {filterSelectorParameters, filterSelectorPrepare, filterSelectorStart}) {
            result = Call(s);
            if (result != noErr) return result;
        }
        const FilterRecord& r = fr();
        for (int n = 0; n < 4 && !(IsEmpty(r.inRect) && IsEmpty(r.outRect) && IsEmpty(r.maskRect)); ++n)
            if ((result = Call(filterSelectorContinue)) != noErr) break;
        const int16 finish = Call(filterSelectorFinish);
        return result != noErr ? result : finish;
    }

    static bool IsEmpty(const Rect& r) { return r.top >= r.bottom || r.left >= r.right; }

    // Per-call slices of the events: what happened between "begin" and "end".
    std::vector<std::vector<std::string>> Calls() const
    {
        std::vector<std::vector<std::string>> calls;
        for (const std::string& e : events) {
            if (e.rfind("begin ", 0) == 0) calls.emplace_back();
            else if (e.rfind("end ", 0) != 0 && !calls.empty()) calls.back().push_back(e);
        }
        return calls;
    }

    // Samples that differ from what a host of the expected kind should get.
    int Mismatches() const { return MismatchesFor(Fireworks()); }
    int MismatchesFor(bool fireworksScale) const
    {
        const Rect whole = {0, 0, static_cast<int16>(image.height), static_cast<int16>(image.width)};
        return ReferenceMismatches(original, image, options, whole, fireworksScale, 0);
    }
};

Boolean MF_CDECL AbortHook()
{
    driver->events.push_back("abort");
    return driver->session.TestAbort();
}

void MF_CDECL ProgressHook(int32 done, int32 total)
{
    driver->events.push_back("progress");
    driver->wholeSizeSeen.push_back(driver->fr().wholeSize);
    if (driver->inCallback) driver->inCallback(*driver);
    driver->session.Progress(done, total);
}

OSErr MF_CDECL AdvanceHook()
{
    driver->events.push_back("advance");
    driver->wholeSizeSeen.push_back(driver->fr().wholeSize);
    if (driver->inCallback) driver->inCallback(*driver);
    return driver->session.AdvanceState();
}

void Driver::Hook()
{
    FilterRecord& r = fr();
    if (r.abortProc) r.abortProc = AbortHook;
    if (r.progressProc) r.progressProc = ProgressHook;
    if (r.advanceState) r.advanceState = AdvanceHook;
}

// An RGB image with transparency: every opacity value, colours that vary.
hostkit::Image TestImage(int planes = 4, int bps = 1)
{
    hostkit::Image image(16, 17, planes, bps);
    const unsigned full = bps == 1 ? 255 : 32768;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int l = 0; l < planes; ++l) {
                const unsigned i = static_cast<unsigned>(y * image.width + x);
                image.SetSample(x, y, l, l == planes - 1 ? (i * (full / 255)) % (full + 1) : (i * 7 + l * 31) % full);
            }
    return image;
}

// Colours on the scale a host of this kind uses: 0..255 under Fireworks.
hostkit::HostOptions ColourOptions()
{
    hostkit::HostOptions options;
    options.imageMode = plugInModeRGBColor;
    if (Fireworks()) {
        options.foreground = {200, 30, 255};
        options.background = {10, 255, 90};
    } else {
        options.foreground = {51400, 7710, 65535};
        options.background = {2570, 65535, 23130};
    }
    return options;
}

Rect WorkRectAt(const void* record)
{
    Rect r;
    std::memcpy(&r, static_cast<const char*>(record) + workRectOffset, sizeof r);
    return r;
}

// Where the record stands when the slot holds no host handle: under
// Fireworks the slot holds one of our own handles (its first field is the
// data address), elsewhere the record's address itself.
const void* RecordOfOwnSlot(intptr slot)
{
    if (Fireworks()) return *reinterpret_cast<void* const*>(slot);
    return reinterpret_cast<const void*>(slot);
}

// ---- The name, as it reaches the plug-in -----------------------------------

TEST(Name, ReachesTheModuleWithItsCase)
{
    char path[1024] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, sizeof path);
    const char* slash = std::strrchr(path, '\\');
    ASSERT_NE(slash, nullptr) << path;
    EXPECT_STREQ(slash + 1, expected.fileName.c_str()) << "byte for byte, case included";
    if (expected.pathLength >= 0) {
        EXPECT_EQ(static_cast<long>(length), expected.pathLength) << path;
    }
}

// The entry point compiled into this program, called as Windows would: the
// instance is saved at process attach only, and every reason works the kind
// out again from this program's file name.
TEST(Name, EntryPointKeepsTheInstanceAndFindsTheKindForEveryReason)
{
    auto* first = reinterpret_cast<HINSTANCE>(0x10000000);
    auto* other = reinterpret_cast<HINSTANCE>(0x20000000);
    hostKind.store(expected.kind == hostOther ? hostFireworks : hostOther);  // anything but the answer
    ASSERT_EQ(DLLMain(first, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(moduleInstance, first);
    EXPECT_EQ(hostKind.load(), expected.kind);
    struct Case {
        const char* label;
        DWORD reason;
    } cases[] = {{"thread attach", DLL_THREAD_ATTACH},
                 {"thread detach", DLL_THREAD_DETACH},
                 {"process detach", DLL_PROCESS_DETACH}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        hostKind.store(expected.kind == hostOther ? hostPremiere : hostOther);
        EXPECT_EQ(DLLMain(other, c.reason, nullptr), TRUE);
        EXPECT_EQ(moduleInstance, first);
        EXPECT_EQ(hostKind.load(), expected.kind);
    }
}

// ---- The Premiere fix-up ---------------------------------------------------

TEST(Premiere, WholeSizeFollowsImageSizeOnEveryCall)
{
    Driver d(TestImage(), ColourOptions());
    d.counting.procs = {};  // no suite at all for this one
    d.useSuite = false;
    const Point untouched = {-7, -9};
    struct Case {
        const char* label;
        int16 selector;
        int16 result;
    } cases[] = {
        {"Parameters", filterSelectorParameters, noErr}, {"Prepare", filterSelectorPrepare, noErr},
        {"Start", filterSelectorStart, noErr},           {"Continue", filterSelectorContinue, noErr},
        {"Finish", filterSelectorFinish, noErr},         {"6", 6, filterBadParameters},
        {"255", 255, filterBadParameters},               {"-1", -1, filterBadParameters},
    };
    int16 n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ++n;
        const Point size = {static_cast<int16>(100 + n), static_cast<int16>(200 + 3 * n)};  // new each call
        d.fr().imageSize = size;
        d.fr().wholeSize = untouched;
        d.wholeSizeSeen.clear();
        EXPECT_EQ(d.Call(c.selector), c.result);
        const Point want = Premiere() ? size : untouched;
        EXPECT_EQ(d.fr().wholeSize.v, want.v);
        EXPECT_EQ(d.fr().wholeSize.h, want.h);
        EXPECT_EQ(d.fr().imageSize.v, size.v);
        EXPECT_EQ(d.fr().imageSize.h, size.h);
        // Already in place while the handler runs (advanceState, progress).
        for (const Point& seen : d.wholeSizeSeen) {
            EXPECT_EQ(seen.v, want.v);
            EXPECT_EQ(seen.h, want.h);
        }
        if (c.selector == filterSelectorStart || c.selector == filterSelectorContinue) {
            EXPECT_FALSE(d.wholeSizeSeen.empty());
        }
    }
    EXPECT_EQ(d.Mismatches(), 0);
}

// ---- The Fireworks colour scale --------------------------------------------

struct ScaleCase {
    const char* label;
    int16 mode;
    int planes;
    int bps;
    RGBColor fore, back;
    friend void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.label; }
};

class ColourScale : public testing::TestWithParam<ScaleCase> {};

TEST_P(ColourScale, ColoursAreReadOnTheScaleOfTheHost)
{
    const ScaleCase& c = GetParam();
    hostkit::HostOptions options;
    options.imageMode = c.mode;
    options.foreground = c.fore;
    options.background = c.back;
    Driver d(TestImage(c.planes, c.bps), options);
    d.useSuite = false;
    ASSERT_EQ(d.Run(), noErr);
    EXPECT_EQ(d.MismatchesFor(Fireworks()), 0) << "colours on " << (Fireworks() ? "0..255" : "0..65535");
    // The two scales must give different pictures, or this proves nothing.
    EXPECT_GT(d.MismatchesFor(!Fireworks()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ColourScale,
    testing::Values(ScaleCase{"rgb8_alpha", plugInModeRGBColor, 4, 1, {255, 0, 128}, {0, 255, 64}},
                    ScaleCase{"rgb8_opaque", plugInModeRGBColor, 3, 1, {255, 40, 0}, {3, 200, 255}},
                    ScaleCase{"rgb16_alpha", plugInModeRGB48, 4, 2, {255, 128, 1}, {0, 77, 255}},
                    ScaleCase{"gray16_alpha", plugInModeGray16, 2, 2, {255, 0, 0}, {128, 0, 0}},
                    ScaleCase{"gray8_alpha", plugInModeGrayScale, 2, 1, {0, 0, 0}, {255, 0, 0}},
                    ScaleCase{"full_scale_components", plugInModeRGBColor, 4, 1, {65535, 65535, 0},
                              {0, 32768, 65535}}),
    [](const testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.label); });

// ---- Global state in the host's handles ------------------------------------

// A labelled way of making the counting suite fail its test.
struct SpoiledSuite {
    const char* label;
    void (*spoil)(Driver&);
};

// A passing suite: under Fireworks one host handle, made once with the
// record's size, locked (with true) first and unlocked last in every call;
// under any other host, the suite is never touched.
void ExpectHostHandleServes(Driver& d, int runs)
{
    const int16 first = d.Run();
    ASSERT_EQ(first, noErr);
    EXPECT_EQ(d.Mismatches(), 0);
    for (int r = 1; r < runs; ++r) {
        d.Restart();
        ASSERT_EQ(d.Run(), noErr);
        EXPECT_EQ(d.Mismatches(), 0);
    }
    const auto calls = d.Calls();
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(5 * runs));
    if (!Fireworks()) {
        EXPECT_EQ(d.counting.HostCalls(), 0);
        EXPECT_FALSE(d.counting.IsHostHandle(d.session.DataSlot()));
        EXPECT_EQ(WorkRectAt(RecordOfOwnSlot(d.session.DataSlot())).bottom, d.image.height);
        return;
    }
    ASSERT_EQ(d.counting.made.size(), 1u);
    const HostHandle* h = d.counting.made[0].get();
    EXPECT_EQ(d.session.DataSlot(), reinterpret_cast<intptr>(h)) << "the host's handle waits in the slot";
    EXPECT_EQ(d.counting.newCalls, 1);
    EXPECT_EQ(h->size, globalsSize);
    EXPECT_EQ(d.counting.disposeCalls + d.counting.getSizeCalls + d.counting.setSizeCalls, 0);
    EXPECT_EQ(h->locks, 0) << "unlocked between calls";
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        std::vector<std::string> handleEvents;
        for (const std::string& e : calls[i])
            if (e.rfind("new", 0) == 0 || e.rfind("lock", 0) == 0 || e.rfind("unlock", 0) == 0 ||
                e.rfind("dispose", 0) == 0)
                handleEvents.push_back(e);
        const std::vector<std::string> want =
            i == 0 ? std::vector<std::string>{"new " + std::to_string(globalsSize), "lock #0 1", "unlock #0"}
                   : std::vector<std::string>{"lock #0 1", "unlock #0"};
        EXPECT_EQ(handleEvents, want);
        // The lock comes before anything the handler does, the unlock after.
        ASSERT_FALSE(calls[i].empty());
        EXPECT_EQ(calls[i].back(), "unlock #0");
        EXPECT_EQ(calls[i][i == 0 ? 1 : 0], "lock #0 1");
    }
    EXPECT_EQ(d.counting.lockCalls, 5 * runs);
    EXPECT_EQ(d.counting.unlockCalls, 5 * runs);
    // The record lives in the host's (moving) block.
    EXPECT_EQ(WorkRectAt(h->data).bottom, d.image.height);
    EXPECT_EQ(WorkRectAt(h->data).right, d.image.width);
}

TEST(HandleSuite, APassingSuiteServesUnderFireworksOnly)
{
    Driver d(TestImage(), ColourOptions());
    ExpectHostHandleServes(d, 2);
    EXPECT_NE(d.fr().parameters, nullptr) << "the record's creation ran the run-state set-up";
}

TEST(HandleSuite, CountsOfSevenOrMoreTakenUnsignedPass)
{
    struct Case {
        const char* label;
        int16 count;
    } cases[] = {{"7", 7}, {"8", 8}, {"32767", 32767}, {"top bit set 0x8000", -32768}, {"0xFFFF", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Driver d(TestImage(), ColourOptions());
        d.counting.procs.numHandleProcs = c.count;
        ExpectHostHandleServes(d, 2);
    }
}

// Suites that fail the test: our own handles serve, the host's procedures
// are never called, and the record keeps one address in every call.
TEST(HandleSuite, FailingSuitesAreNeverCalled)
{
    const SpoiledSuite cases[] = {
        {"no suite", [](Driver& d) { d.useSuite = false; }},
        {"version 0", [](Driver& d) { d.counting.procs.handleProcsVersion = 0; }},
        {"version 2", [](Driver& d) { d.counting.procs.handleProcsVersion = 2; }},
        {"version -1", [](Driver& d) { d.counting.procs.handleProcsVersion = -1; }},
        {"count 6", [](Driver& d) { d.counting.procs.numHandleProcs = 6; }},
        {"count 0", [](Driver& d) { d.counting.procs.numHandleProcs = 0; }},
        {"no newProc", [](Driver& d) { d.counting.procs.newProc = nullptr; }},
        {"no disposeProc", [](Driver& d) { d.counting.procs.disposeProc = nullptr; }},
        {"no getSizeProc", [](Driver& d) { d.counting.procs.getSizeProc = nullptr; }},
        {"no setSizeProc", [](Driver& d) { d.counting.procs.setSizeProc = nullptr; }},
    };
    for (const SpoiledSuite& c : cases) {
        SCOPED_TRACE(c.label);
        Driver d(TestImage(), ColourOptions());
        c.spoil(d);
        ASSERT_EQ(d.Run(), noErr);
        EXPECT_EQ(d.Mismatches(), 0);
        const intptr slot = d.session.DataSlot();
        ASSERT_NE(slot, 0);
        const void* record = RecordOfOwnSlot(slot);
        EXPECT_EQ(WorkRectAt(record).bottom, d.image.height);
        d.Restart();
        ASSERT_EQ(d.Run(), noErr);
        EXPECT_EQ(d.Mismatches(), 0);
        EXPECT_EQ(d.session.DataSlot(), slot);
        EXPECT_EQ(RecordOfOwnSlot(slot), record) << "one address in every call";
        EXPECT_EQ(d.counting.HostCalls(), 0);
        EXPECT_TRUE(d.counting.made.empty());
    }
}

// Under a non-Fireworks host every one of these is plain success: the suite
// is not looked at.
TEST(HandleSuite, NoHandleAtAll)
{
    Driver d(TestImage(), ColourOptions());
    d.counting.failNew = true;
    d.fr().bufferSpace = 77;
    EXPECT_EQ(d.Call(filterSelectorPrepare), Fireworks() ? memFullErr : noErr);
    EXPECT_EQ(d.fr().bufferSpace, Fireworks() ? 77 : 0) << "the handler runs only with a record";
    EXPECT_EQ(d.session.DataSlot() == 0, Fireworks());
    EXPECT_EQ(d.counting.newCalls, Fireworks() ? 1 : 0);
    EXPECT_EQ(d.counting.lockCalls + d.counting.disposeCalls + d.counting.unlockCalls, 0);
    // The next call tries again.
    d.counting.failNew = false;
    EXPECT_EQ(d.Call(filterSelectorPrepare), noErr);
    EXPECT_NE(d.session.DataSlot(), 0);
    EXPECT_EQ(d.counting.newCalls, Fireworks() ? 2 : 0);
}

TEST(HandleSuite, AFreshHandleThatWillNotLockIsDisposed)
{
    Driver d(TestImage(), ColourOptions());
    d.counting.failLock = true;
    d.fr().bufferSpace = 77;
    EXPECT_EQ(d.Call(filterSelectorPrepare), Fireworks() ? memFullErr : noErr);
    EXPECT_EQ(d.fr().bufferSpace, Fireworks() ? 77 : 0);
    if (Fireworks()) {
        EXPECT_EQ(d.session.DataSlot(), 0);
        EXPECT_EQ(d.Calls().at(0), (std::vector<std::string>{"new " + std::to_string(globalsSize), "lock #0 1",
                                                             "dispose #0"}));
        EXPECT_EQ(d.fr().parameters, nullptr) << "no set-up ran";
    } else {
        EXPECT_EQ(d.counting.HostCalls(), 0);
    }
    // Once the host can lock again, the next call proceeds normally.
    d.counting.failLock = false;
    EXPECT_EQ(d.Call(filterSelectorPrepare), noErr);
    EXPECT_EQ(d.fr().bufferSpace, 0);
    if (Fireworks()) {
        EXPECT_EQ(d.session.DataSlot(), reinterpret_cast<intptr>(d.counting.made.at(1).get()));
    }
}

TEST(HandleSuite, AStoredHandleThatWillNotLockFailsEveryCall)
{
    Driver d(TestImage(), ColourOptions());
    ASSERT_EQ(d.Run(), noErr);
    const intptr slot = d.session.DataSlot();
    const int unlocks = d.counting.unlockCalls;
    const int locks = d.counting.lockCalls;
    d.counting.failLock = true;
    d.Restart();
    for (int16 s : {filterSelectorParameters, filterSelectorPrepare, filterSelectorStart, filterSelectorFinish}) {
        SCOPED_TRACE(s);
        d.fr().bufferSpace = 77;
        d.fr().inRect = {0, 0, 0, 0};
        EXPECT_EQ(d.Call(s), Fireworks() ? memFullErr : noErr);
        if (Fireworks()) {
            EXPECT_EQ(d.fr().bufferSpace, 77) << "no handler ran";
            EXPECT_EQ(d.fr().inRect.bottom, 0);
        }
        EXPECT_EQ(d.session.DataSlot(), slot);
    }
    EXPECT_EQ(d.counting.unlockCalls, unlocks) << "nothing to unlock after a failed lock";
    EXPECT_EQ(d.counting.lockCalls, locks + (Fireworks() ? 4 : 0));
    EXPECT_EQ(d.counting.newCalls + d.counting.disposeCalls, Fireworks() ? 1 : 0);
    // Every later call tries the lock again.
    d.counting.failLock = false;
    d.Restart();
    ASSERT_EQ(d.Run(), noErr);
    EXPECT_EQ(d.Mismatches(), 0);
    EXPECT_EQ(d.session.DataSlot(), slot);
}

// Our choice: a suite that passes without lockProc cannot lock, which is a
// failed lock; the fresh handle goes back to the host.
TEST(HandleSuite, APassingSuiteWithoutLockProcFailsLikeAFailedLock)
{
    Driver d(TestImage(), ColourOptions());
    d.counting.procs.lockProc = nullptr;
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        d.fr().bufferSpace = 77;
        EXPECT_EQ(d.Call(filterSelectorPrepare), Fireworks() ? memFullErr : noErr);
        EXPECT_EQ(d.fr().bufferSpace, Fireworks() ? 77 : 0);
        EXPECT_EQ(d.session.DataSlot() == 0, Fireworks());
    }
    if (Fireworks()) {
        const std::vector<std::string> first = {"new " + std::to_string(globalsSize), "dispose #0"};
        const std::vector<std::string> second = {"new " + std::to_string(globalsSize), "dispose #1"};
        EXPECT_EQ(d.Calls().at(0), first);
        EXPECT_EQ(d.Calls().at(1), second);
    } else {
        EXPECT_EQ(d.counting.HostCalls(), 0);
    }
}

// Our choice: a suite that passes without unlockProc has its handle locked
// and never unlocked; everything else works.
TEST(HandleSuite, APassingSuiteWithoutUnlockProcSkipsTheUnlock)
{
    Driver d(TestImage(), ColourOptions());
    d.counting.procs.unlockProc = nullptr;
    ASSERT_EQ(d.Run(), noErr);
    EXPECT_EQ(d.Mismatches(), 0);
    d.Restart();
    ASSERT_EQ(d.Run(), noErr);
    EXPECT_EQ(d.Mismatches(), 0);
    EXPECT_EQ(d.counting.unlockCalls, 0);
    if (Fireworks()) {
        EXPECT_EQ(d.counting.newCalls, 1);
        EXPECT_EQ(d.counting.lockCalls, 10);
        EXPECT_EQ(d.session.DataSlot(), reinterpret_cast<intptr>(d.counting.made.at(0).get()));
    } else {
        EXPECT_EQ(d.counting.HostCalls(), 0);
    }
}

// Our choice: a suite whose answer changes never gets a host handle handled
// by our own routines or ours by the host's.
TEST(HandleSuite, SuitePassingThenFailing)
{
    const SpoiledSuite cases[] = {
        {"then no suite", [](Driver& d) { d.useSuite = false; }},
        {"then version 0", [](Driver& d) { d.counting.procs.handleProcsVersion = 0; }},
        {"then no getSizeProc", [](Driver& d) { d.counting.procs.getSizeProc = nullptr; }},
    };
    for (const SpoiledSuite& c : cases) {
        SCOPED_TRACE(c.label);
        Driver d(TestImage(), ColourOptions());
        ASSERT_EQ(d.Run(), noErr);
        const intptr slot = d.session.DataSlot();
        const int before = d.counting.HostCalls();
        const HandleProcs good = d.counting.procs;
        c.spoil(d);
        d.Restart();
        d.fr().bufferSpace = 77;
        // A host handle cannot be locked without a passing suite: the call
        // fails as a failed lock does, and nothing touches the handle.
        EXPECT_EQ(d.Call(filterSelectorPrepare), Fireworks() ? memFullErr : noErr);
        EXPECT_EQ(d.fr().bufferSpace, Fireworks() ? 77 : 0);
        EXPECT_EQ(d.counting.HostCalls(), before);
        EXPECT_EQ(d.session.DataSlot(), slot);
        // When the suite passes again, the same handle serves again.
        d.useSuite = true;
        d.counting.procs = good;
        d.Restart();
        ASSERT_EQ(d.Run(), noErr);
        EXPECT_EQ(d.Mismatches(), 0);
        EXPECT_EQ(d.session.DataSlot(), slot);
        EXPECT_EQ(d.counting.newCalls, Fireworks() ? 1 : 0);
        EXPECT_EQ(d.counting.lockCalls, d.counting.unlockCalls);
    }
}

TEST(HandleSuite, SuiteFailingThenPassing)
{
    const SpoiledSuite cases[] = {
        {"no suite first", [](Driver& d) { d.useSuite = false; }},
        {"version 2 first", [](Driver& d) { d.counting.procs.handleProcsVersion = 2; }},
        {"no newProc first", [](Driver& d) { d.counting.procs.newProc = nullptr; }},
    };
    for (const SpoiledSuite& c : cases) {
        SCOPED_TRACE(c.label);
        Driver d(TestImage(), ColourOptions());
        const HandleProcs good = d.counting.procs;
        c.spoil(d);
        ASSERT_EQ(d.Run(), noErr);
        const intptr slot = d.session.DataSlot();
        const void* record = RecordOfOwnSlot(slot);
        // Now the suite passes; our own handle is still ours to handle.
        d.useSuite = true;
        d.counting.procs = good;
        d.Restart();
        ASSERT_EQ(d.Run(), noErr);
        EXPECT_EQ(d.Mismatches(), 0);
        EXPECT_EQ(d.session.DataSlot(), slot);
        EXPECT_EQ(RecordOfOwnSlot(slot), record);
        EXPECT_EQ(d.counting.HostCalls(), 0) << "the host never sees our handle";
    }
}

// ---- Threads the host starts and ends while the filter runs -----------------

DWORD WINAPI Idle(LPVOID) { return 0; }

void StartAndEndThreads(Driver&)
{
    HANDLE threads[3];
    for (HANDLE& t : threads) t = CreateThread(nullptr, 0, Idle, nullptr, 0, nullptr);
    for (HANDLE t : threads) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
}

struct Churn {
    volatile LONG stop = 0;
    volatile LONG started = 0;
    static DWORD WINAPI Loop(LPVOID self)
    {
        auto* c = static_cast<Churn*>(self);
        while (!c->stop) {
            HANDLE t = CreateThread(nullptr, 0, Idle, nullptr, 0, nullptr);
            if (t == nullptr) return 1;
            WaitForSingleObject(t, INFINITE);
            CloseHandle(t);
            InterlockedIncrement(&c->started);
        }
        return 0;
    }
};

// Thread start and end calls of the module's entry point (from inside the
// callbacks, and from a thread that keeps starting threads throughout)
// leave the kind as it was: every call still behaves as this host's.
TEST(Threads, HostThreadsLeaveTheKindAlone)
{
    Churn churn;
    HANDLE churner = CreateThread(nullptr, 0, Churn::Loop, &churn, 0, nullptr);
    ASSERT_NE(churner, nullptr);

    Driver d(TestImage(), ColourOptions());
    d.inCallback = StartAndEndThreads;
    const Point untouched = {-7, -9};
    const int runs = 6;
    for (int r = 0; r < runs; ++r) {
        SCOPED_TRACE(r);
        if (r > 0) d.Restart();
        d.fr().wholeSize = untouched;
        ASSERT_EQ(d.Run(), noErr);
        EXPECT_EQ(d.Mismatches(), 0) << "colour scale after thread starts";
        EXPECT_EQ(d.fr().wholeSize.v, Premiere() ? d.fr().imageSize.v : untouched.v);
        EXPECT_EQ(d.fr().wholeSize.h, Premiere() ? d.fr().imageSize.h : untouched.h);
    }
    churn.stop = 1;
    WaitForSingleObject(churner, INFINITE);
    DWORD code = 1;
    GetExitCodeThread(churner, &code);
    CloseHandle(churner);
    EXPECT_EQ(code, 0u);
    EXPECT_GT(churn.started, 0);

    // Lock first, unlock last in every call, also the calls after threads came and went.
    if (Fireworks()) {
        EXPECT_EQ(d.counting.newCalls, 1);
        EXPECT_EQ(d.counting.lockCalls, 5 * runs);
        EXPECT_EQ(d.counting.unlockCalls, 5 * runs);
        for (const auto& call : d.Calls()) {
            ASSERT_FALSE(call.empty());
            EXPECT_EQ(call.back(), "unlock #0");
        }
    } else {
        EXPECT_EQ(d.counting.HostCalls(), 0);
    }

    // The module's own entry point, called for thread reasons with its own
    // instance, changes nothing either.
    using EntryProc = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
    auto entry = reinterpret_cast<EntryProc>(
        reinterpret_cast<void*>(GetProcAddress(ThePlugin().Module(), "DLLMain")));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(ThePlugin().Module(), DLL_THREAD_ATTACH, nullptr), TRUE);
    EXPECT_EQ(entry(ThePlugin().Module(), DLL_THREAD_DETACH, nullptr), TRUE);
    d.Restart();
    ASSERT_EQ(d.Run(), noErr);
    EXPECT_EQ(d.Mismatches(), 0);
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Never a silent pass: without being told what to expect, nothing is proved.
    if (!ReadExpected()) {
        std::fprintf(stderr, "MF_EXPECT_KIND (photoshop, aftereffects, premiere, fireworks, other) and "
                             "MF_EXPECT_NAME must be set; run through run-as-host.sh\n");
        return 2;
    }
    std::printf("expecting %s as %s\n", expected.kindName.c_str(), expected.fileName.c_str());
    return RUN_ALL_TESTS();
}
