// The host kit's suites driven the way a filter drives them: through the
// pointers a prepared session's record holds, from inside a fake filter's
// calls where the answer depends on the run.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hostkit/HostKit.h"
#include "hostkit/HostSuites.h"

using namespace host;
using hostkit::DescriptorItem;
using hostkit::SuiteSet;

namespace {

// Packs four characters into an OSType with the first in the top byte, so Code("8BIM") is
// 0x3842494D. Taking a reference to an array of five chars makes a literal of another length fail
// to compile, and constexpr lets the code be built at compile time.
constexpr OSType Code(const char (&c)[5])
{
    // Going through unsigned char keeps a character of 0x80 or above from being sign-extended,
    // which would set the bytes of the characters before it.
    return static_cast<OSType>(static_cast<unsigned char>(c[0])) << 24 |
           static_cast<OSType>(static_cast<unsigned char>(c[1])) << 16 |
           static_cast<OSType>(static_cast<unsigned char>(c[2])) << 8 | static_cast<unsigned char>(c[3]);
}

// The same packing for keys that come from a table at run time. There is no length check: s must
// point to at least four readable characters, so a short key is padded with spaces, as in "URL ".
OSType Key(const char* s)
{
    return static_cast<OSType>(static_cast<unsigned char>(s[0])) << 24 |
           static_cast<OSType>(static_cast<unsigned char>(s[1])) << 16 |
           static_cast<OSType>(static_cast<unsigned char>(s[2])) << 8 | static_cast<unsigned char>(s[3]);
}

// What the fake filter does at each call; null: nothing.
std::function<void(int16 selector, FilterRecord& fr, int16* result)> behaviour;

// The entry point given to the sessions here. It sets the result to noErr first, so a behaviour
// writes to it only when it wants a failure.
void MF_CDECL FakeFilter(int16 selector, void* paramBlock, intptr*, int16* result)
{
    *result = noErr;
    // The return has to come before the cast: at About the parameter block is not taken for a
    // FilterRecord.
    if (selector == filterSelectorAbout) return;
    auto& fr = *static_cast<FilterRecord*>(paramBlock);
    // Empty rectangles at Start ask the host for no pixels, so a run can go on to Finish without
    // filtering. The behaviour is called afterwards and sees the record already in this state.
    if (selector == filterSelectorStart) fr.inRect = fr.outRect = fr.maskRect = Rect{0, 0, 0, 0};
    if (behaviour) behaviour(selector, fr, result);
}

// A session around a small gray picture, prepared: the record's suites are
// live and the callbacks answer for this set.
struct Suites : ::testing::Test {
    // Five wide and three high, which the "docW" and "docH" rows of the property test expect back.
    Suites() : picture(5, 3, 1, 1)
    {
        options.imageMode = plugInModeGrayScale;
        // Sixteen-bit components. The colour services test reads them back in 8 bits as 255, 128
        // and 0, the high byte of each.
        options.foreground = {0xFF00, 0x8000, 0x0000};
        // Prepare has to come before the accessors below are used, because they follow pointers it
        // puts in the record.
        session.Prepare(&picture, options);
    }
    // The behaviour is a global and a test's lambda may hold references to that test's locals, so
    // it is dropped before another test can call it.
    ~Suites() override { behaviour = nullptr; }

    // This and the accessors below look the record up at each call, so they still give the current
    // pointers after a test prepares the session again.
    FilterRecord& fr() { return session.Record(); }
    SuiteSet& set() { return session.Suites(); }
    HandleProcs& handles() { return *fr().handleProcs; }
    BufferProcs& buffers() { return *static_cast<BufferProcs*>(fr().bufferProcs); }
    SPBasicSuite& basic() { return *static_cast<SPBasicSuite*>(fr().sSPBasic); }
    PIDescriptorParameters& descriptors() { return *static_cast<PIDescriptorParameters*>(fr().descriptorParameters); }
    // Looks for an exact match in the set's list, so the expected text must have the host's
    // wording down to quotes and version numbers.
    bool Missing(const std::string& what)
    {
        for (const std::string& m : set().Missing())
            if (m == what) return true;
        return false;
    }

    // The picture and options are declared before the session, so they are destroyed after it. The
    // session is handed the picture's address in Prepare.
    hostkit::Image picture;
    hostkit::HostOptions options;
    hostkit::Session session{FakeFilter};
};

TEST_F(Suites, EveryRecordIsFilledWithItsVersionAndCount)
{
    auto* buf = static_cast<BufferProcs*>(fr().bufferProcs);
    auto* res = static_cast<ResourceProcs*>(fr().resourceProcs);
    auto* prop = static_cast<PropertyProcs*>(fr().propertyProcs);
    auto* ports = static_cast<ChannelPortProcs*>(fr().channelPortProcs);
    PIDescriptorParameters& d = descriptors();
    // Each row pairs what the record holds with what is expected, and the name says which suite
    // failed. The descriptor procs start at version 0 where the others start at 1 or more.
    struct Case {
        const char* name;
        int version, expectedVersion, count, expectedCount;
    } cases[] = {
        {"handles", handles().handleProcsVersion, 1, handles().numHandleProcs, 8},
        {"buffers", buf->bufferProcsVersion, 2, buf->numBufferProcs, 8},
        {"resources", res->resourceProcsVersion, 3, res->numResourceProcs, 4},
        {"properties", prop->propertyProcsVersion, 1, prop->numPropertyProcs, 2},
        {"channel ports", ports->channelPortProcsVersion, 1, ports->numChannelPortProcs, 3},
        {"write descriptors", d.writeDescriptorProcs->writeDescriptorProcsVersion, 0,
         d.writeDescriptorProcs->numWriteDescriptorProcs, 16},
        {"read descriptors", d.readDescriptorProcs->readDescriptorProcsVersion, 0,
         d.readDescriptorProcs->numReadDescriptorProcs, 18},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.version, c.expectedVersion) << c.name;
        EXPECT_EQ(c.count, c.expectedCount) << c.name;
    }
    EXPECT_TRUE(fr().colorServices != nullptr);
    EXPECT_TRUE(fr().displayPixels != nullptr);
    EXPECT_TRUE(fr().processEvent != nullptr);
    EXPECT_TRUE(fr().getPropertyObsolete != nullptr);
    EXPECT_TRUE(fr().errorString != nullptr);
    EXPECT_EQ(d.playInfo, 1);  // no descriptor: the dialog may show
    EXPECT_EQ(d.descriptor, nullptr);
}

// A handle suite given in the options takes the place of the host's own, while the other suites
// are still filled in.
TEST_F(Suites, ABroughtHandleSuiteIsKept)
{
    // Only the version is set and the procs stay null, so this test compares the pointer and makes
    // no call through it.
    HandleProcs own = {};
    own.handleProcsVersion = 1;
    options.handleProcs = &own;
    // Preparing again replaces what the fixture's constructor set up, which lets the changed
    // options take effect.
    session.Prepare(&picture, options);
    EXPECT_TRUE(fr().handleProcs == &own);
    EXPECT_TRUE(fr().bufferProcs != nullptr);
}

// Follows one handle through creation, locking, growing, shrinking and disposal, then gives the
// same calls things that are not handles.
TEST_F(Suites, HandlesHoldTheirBytesAndRefuseWhatIsNotTheirs)
{
    HandleProcs& h = handles();
    Handle a = h.newProc(6);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(h.getSizeProc(a), 6);
    Ptr p = h.lockProc(a, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*static_cast<Ptr*>(a), p) << "a handle reads as a pointer to its data";
    EXPECT_EQ(std::string(p, 6), std::string(6, '\0')) << "new handles are zeroed";
    std::memcpy(p, "abcdef", 6);
    // Growing may move the data, which would leave p dangling, so the size can change only after
    // the unlock below.
    EXPECT_EQ(h.setSizeProc(a, 100), memFullErr) << "a locked handle does not move";
    h.unlockProc(a);
    ASSERT_EQ(h.setSizeProc(a, 100), noErr);
    // The pointer from before the resize may be stale, so it is fetched again. The first 6 bytes
    // must survive the growth.
    p = h.lockProc(a, 0);
    EXPECT_EQ(std::string(p, 6), "abcdef");
    // Byte 99 is the last of the 100, so this checks that the part added by growing is zeroed too.
    EXPECT_EQ(p[99], 0);
    h.unlockProc(a);
    ASSERT_EQ(h.setSizeProc(a, 2), noErr);
    EXPECT_EQ(h.getSizeProc(a), 2);

    // An empty handle is still a real one: it is not null and locks to a non-null address, so a
    // caller can tell it from a failed allocation.
    Handle empty = h.newProc(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(h.getSizeProc(empty), 0);
    EXPECT_NE(h.lockProc(empty, 0), nullptr);

    EXPECT_EQ(h.newProc(-1), nullptr);
    set().SetSpace(1 << 20);
    // 2 << 20 is 2097152 bytes against a space of 1048576. Growing an existing handle to that size
    // meets the same limit.
    EXPECT_EQ(h.newProc(2 << 20), nullptr) << "more than the host's space";
    EXPECT_EQ(h.setSizeProc(a, 2 << 20), memFullErr);

    // The address of a plain int stands for a pointer the host never gave out. Calls with a result
    // answer 0, null or nilHandleErr, the others do nothing, and junk staying 0 shows that nothing
    // was written through it.
    int junk = 0;
    Handle foreign = &junk;
    EXPECT_EQ(h.getSizeProc(foreign), 0);
    EXPECT_EQ(h.lockProc(foreign, 0), nullptr);
    EXPECT_EQ(h.setSizeProc(foreign, 4), nilHandleErr);
    h.unlockProc(foreign);
    h.disposeProc(foreign);
    h.disposeProc(nullptr);
    EXPECT_EQ(junk, 0);

    // The count is taken just before the disposals and compared as a difference, so handles made
    // elsewhere do not matter.
    const std::size_t live = set().LiveHandles();
    h.disposeProc(a);
    h.disposeRegularHandleProc(empty);
    h.disposeProc(a);  // twice: nothing to free again
    // Three disposals but two handles fewer: both dispose procs free a handle, and the repeated
    // one is ignored.
    EXPECT_EQ(set().LiveHandles(), live - 2);
    EXPECT_EQ(h.lockProc(a, 0), nullptr) << "a disposed handle is no longer ours";
    h.recoverSpaceProc(1000);
}

// Allocations are taken from the space and freeing gives it back. Foreign pointers and repeated
// frees must leave the account unchanged.
TEST_F(Suites, BuffersCountAgainstTheSpace)
{
    BufferProcs& b = buffers();
    set().SetSpace(1 << 20);
    EXPECT_EQ(b.spaceProc(), 1 << 20);
    BufferID id = nullptr, id64 = nullptr;
    ASSERT_EQ(b.allocateProc(1000, &id), noErr);
    ASSERT_EQ(b.allocateProc64(int64(1) << 19, &id64), noErr);
    // 1048576 - 1000 - 524288 leaves 523288, so the 32-bit and 64-bit procs draw on one account.
    EXPECT_EQ(b.spaceProc64(), (int64(1) << 20) - 1000 - (int64(1) << 19));
    Ptr p = b.lockProc(id, 1);
    ASSERT_NE(p, nullptr);
    std::memset(p, 7, 1000);
    b.unlockProc(id);
    EXPECT_EQ(b.lockProc(id, 0), p) << "a buffer stays where it is";
    b.unlockProc(id);
    EXPECT_EQ(b.reserveProc(5000), noErr);

    // These rows run while both buffers are still held. That is why 1 << 20, exactly the whole
    // space, is refused: only 523288 bytes are left.
    struct Case {
        const char* name;
        int64 size;
        bool withId;
        OSErr expected;
    } cases[] = {
        {"no place for the id", 10, false, paramErr},
        {"negative", -1, true, paramErr},
        {"more than is left", 1 << 20, true, memFullErr},
        {"far more than any host has", int64(1) << 60, true, memFullErr},
        {"zero bytes", 0, true, noErr},
    };
    for (const Case& c : cases) {
        // A non-null start value makes the later check mean something: a failed call must itself
        // set the id to null.
        BufferID got = reinterpret_cast<BufferID>(1);
        EXPECT_EQ(b.allocateProc64(c.size, c.withId ? &got : nullptr), c.expected) << c.name;
        if (c.withId && c.expected != noErr) {
            EXPECT_EQ(got, nullptr) << c.name;
        }
        // The zero-byte request succeeds and gives a live buffer, which must be freed for the
        // count at the end to reach 0.
        if (c.expected == noErr) b.freeProc(got);
    }
    int junk = 0;
    EXPECT_EQ(b.lockProc(&junk, 0), nullptr);
    b.freeProc(&junk);
    b.freeProc(id);
    b.freeProc(id64);
    // The second free of id must not add its 1000 bytes again, or the space below would come out
    // above 1 << 20.
    b.freeProc(id);
    EXPECT_EQ(set().LiveBuffers(), 0u);
    EXPECT_EQ(b.spaceProc(), 1 << 20);
}

// Asks for each known property with signature '8BIM', then tries unknown keys, a foreign
// signature, null outputs and setting, and checks which of these reach the missing list.
TEST_F(Suites, PropertiesAnswerWhatAHostKnowsAndNameTheRest)
{
    auto* procs = static_cast<PropertyProcs*>(fr().propertyProcs);
    set().Document().title = "photo";
    // A null text marks a row whose answer is the simple value. The text decides, not the -1:
    // "wkpa" has no text and really answers -1. The width 5 and height 3 are the fixture's
    // picture.
    struct Case {
        const char* key;
        int32 index;
        intptr simple;  // or, for a text, -1 and the text
        const char* text;
    } cases[] = {
        {"nuch", 0, 1, nullptr},
        {"mode", 0, plugInModeGrayScale, nullptr},
        {"docW", 0, 5, nullptr},
        {"docH", 0, 3, nullptr},
        {"bndH", 0, 10 << 16, nullptr},
        {"bndV", 0, 10 << 16, nullptr},
        {"intp", 0, 2, nullptr},
        {"rulr", 0, 0, nullptr},
        {"wtch", 0, 0, nullptr},
        {"cpyr", 0, 0, nullptr},
        {"nupa", 0, 0, nullptr},
        {"wkpa", 0, -1, nullptr},
        {"grmn", 0, 4, nullptr},
        {"titl", 0, -1, "photo"},
        {"nmch", 0, -1, "Gray"},
        {"sstr", 0, -1, "0"},
        {"capt", 0, -1, ""},
        {"URL ", 0, -1, ""},
    };
    for (const Case& c : cases) {
        // An unlikely start value, so a property that reports noErr without writing its answer
        // fails the comparison.
        intptr simple = 12345;
        Handle complex = nullptr;
        ASSERT_EQ(procs->getPropertyProc(Code("8BIM"), Key(c.key), c.index, &simple, &complex), noErr) << c.key;
        if (c.text == nullptr) {
            EXPECT_EQ(simple, c.simple) << c.key;
        } else {
            std::vector<std::uint8_t> bytes;
            // HandleBytes succeeds only if the set knows the handle, so this also shows that the
            // text came from the host's own store.
            ASSERT_TRUE(set().HandleBytes(complex, &bytes)) << c.key << ": a handle of the host's suite";
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.text) << c.key;
        }
    }
    intptr simple = 0;
    Handle complex = nullptr;
    // Channel indexes start at 0: index 0 gave "Gray" above, and index 1 is past the single
    // channel.
    EXPECT_EQ(procs->getPropertyProc(Code("8BIM"), Code("nmch"), 1, &simple, &complex), errPlugInPropertyUndefined)
        << "one channel only";
    EXPECT_EQ(procs->getPropertyProc(Code("8BIM"), Code("EXIF"), 0, &simple, &complex), errPlugInPropertyUndefined);
    EXPECT_EQ(fr().getPropertyObsolete(Code("8BIM"), Code("xmpd"), 0, &simple, &complex), errPlugInPropertyUndefined);
    EXPECT_EQ(procs->getPropertyProc(Code("ABCD"), Code("nuch"), 0, &simple, &complex), errPlugInPropertyUndefined);
    // With no place for either kind of answer, a known property is a parameter error rather than
    // an undefined one.
    EXPECT_EQ(procs->getPropertyProc(Code("8BIM"), Code("nuch"), 0, nullptr, nullptr), paramErr);
    EXPECT_EQ(procs->setPropertyProc(Code("8BIM"), Code("bndH"), 0, 5, nullptr), noErr);
    EXPECT_EQ(procs->setPropertyProc(Code("8BIM"), Code("nuch"), 0, 5, nullptr), errPlugInPropertyUndefined);
    // The order is that of the asking, and the older entry point reports into the same list. The
    // signature is named when it is not '8BIM'. The missing second channel and the null outputs
    // leave no entry.
    EXPECT_EQ(set().Missing(), (std::vector<std::string>{"property 'EXIF'", "property 'xmpd'",
                                                         "property 'nuch' of 'ABCD'", "setting property 'nuch'"}));
}

// Resources are kept by type and numbered from 1 on the filter's side, while the set's own view is
// a vector numbered from 0.
TEST_F(Suites, ResourcesAreAddedCountedCopiedAndDeleted)
{
    auto* r = static_cast<ResourceProcs*>(fr().resourceProcs);
    const OSType type = Code("TEST");
    // The lengths leave out the terminating zero, so the stored bytes compare equal to the plain
    // text.
    Handle one = set().NewHandle("one", 3), two = set().NewHandle("second", 6);
    ASSERT_EQ(r->addProc(type, one), noErr);
    ASSERT_EQ(r->addProc(type, two), noErr);
    EXPECT_EQ(r->countProc(type), 2);
    EXPECT_EQ(r->countProc(Code("ELSE")), 0);
    Handle got = r->getProc(type, 2);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(set().HandleBytes(got, &bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "second");
    EXPECT_NE(got, two) << "the filter gets a copy of its own";
    // With two resources the valid indexes are 1 and 2, so 0 and 3 both give null.
    EXPECT_EQ(r->getProc(type, 0), nullptr);
    EXPECT_EQ(r->getProc(type, 3), nullptr);
    // Deleting the first moves "second" down to index 1. Deleting index 9 names nothing and
    // changes nothing.
    r->deleteProc(type, 1);
    r->deleteProc(type, 9);
    ASSERT_EQ(r->countProc(type), 1);
    ASSERT_EQ(set().Resources(type).size(), 1u);
    // The bytes were read before the deletion, so the comparison shows that the right resource was
    // the one kept.
    EXPECT_EQ(set().Resources(type)[0], std::vector<std::uint8_t>(bytes));
    int junk = 0;
    EXPECT_EQ(r->addProc(type, &junk), nilHandleErr);
}

// Encodes a text and a number with a unit, decodes them again, then damages the bytes in three
// ways. The number -2.75 has an exact binary form, so it can be compared with EQ.
TEST(DescriptorBytes, RoundTripAndRefuseDamage)
{
    DescriptorItem text;
    text.key = Code("Nm  ");
    text.type = Code("TEXT");
    text.bytes = {'h', 'i'};
    DescriptorItem real;
    real.key = Code("Rd  ");
    real.type = Code("UntF");
    real.unit = Code("#Pxl");
    real.real = -2.75;
    const std::vector<DescriptorItem> items = {text, real};
    const std::vector<std::uint8_t> bytes = hostkit::EncodeDescriptor(items);
    std::vector<DescriptorItem> back;
    ASSERT_TRUE(hostkit::DecodeDescriptor(bytes, &back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].bytes, text.bytes);
    EXPECT_EQ(back[1].real, -2.75);
    EXPECT_EQ(back[1].unit, Code("#Pxl"));
    // Cuts the data at each length from 0 to one short of the whole. A failed decode must also
    // empty the output: on the first pass it still holds the two good items.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        const std::vector<std::uint8_t> shorter(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(hostkit::DecodeDescriptor(shorter, &back)) << "cut at " << cut;
        EXPECT_TRUE(back.empty());
    }
    // One byte too many is refused as well, so the decoder has to use up its input exactly.
    std::vector<std::uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(hostkit::DecodeDescriptor(longer, &back));
    std::vector<std::uint8_t> huge = bytes;
    // The four bytes are stored low byte first and read as 0x7FFFFFFF, or 2147483647 items. The
    // decoder has to refuse this instead of trusting the count.
    huge[4] = 0xFF, huge[5] = 0xFF, huge[6] = 0xFF, huge[7] = 0x7F;  // a count no bytes could hold
    EXPECT_FALSE(hostkit::DecodeDescriptor(huge, &back));
}

// The filter writes its values at Finish; the next run plays them back without
// the dialog, and the filter reads them in Parameters... as a scripted run does.
TEST_F(Suites, ADescriptorWrittenAtFinishIsReadAtTheNextRun)
{
    // Opens a writer, puts seven values of different kinds, closes it and hands the result to the
    // record. The order of the puts is the order in which the keys are read back in the next run.
    behaviour = [](int16 selector, FilterRecord& fr, int16*) {
        if (selector != filterSelectorFinish) return;
        auto* d = static_cast<PIDescriptorParameters*>(fr.descriptorParameters);
        WriteDescriptorProcs* w = d->writeDescriptorProcs;
        PIWriteDescriptor token = w->openWriteDescriptorProc();
        const double radius = 4.5, amount = 0.25;
        // A Pascal string: the first byte is the length, 5. The hex escape ends because 's' is not
        // a hex digit; a name starting with a digit or a letter from a to f would be swallowed by
        // it.
        unsigned char name[] = "\x05sharp";
        // Three bytes and no terminator, since a text's length is the size of its handle.
        Handle text = fr.handleProcs->newProc(3);
        std::memcpy(fr.handleProcs->lockProc(text, 0), "abc", 3);
        w->putIntegerProc(token, Code("Cnt "), -7);
        w->putFloatProc(token, Code("Amnt"), &amount);
        w->putUnitFloatProc(token, Code("Rds "), Code("#Pxl"), &radius);
        w->putBooleanProc(token, Code("Inv "), 1);
        w->putEnumeratedProc(token, Code("Md  "), Code("Mode"), Code("Soft"));
        w->putStringProc(token, Code("Nm  "), name);
        w->putTextProc(token, Code("Txt "), text);
        // The handle goes away before the descriptor is closed, so the put must have taken its own
        // copy of "abc".
        fr.handleProcs->disposeProc(text);
        Handle out = nullptr;
        // The descriptor is placed in the record only if closing worked. From there the host
        // collects it; a handle that never reaches the record is not found by WrittenDescriptor.
        if (w->closeWriteDescriptorProc(token, &out) == noErr) d->descriptor = out;
    };
    ASSERT_EQ(session.Run(), noErr);
    // The bytes are held in a vector of the test's own, so they can be carried to another session.
    const std::vector<std::uint8_t> written = set().WrittenDescriptor();
    std::vector<DescriptorItem> items;
    ASSERT_TRUE(hostkit::DecodeDescriptor(written, &items));
    ASSERT_EQ(items.size(), 7u);
    // Item 5 is the name, the sixth put. It is stored without its length byte.
    EXPECT_EQ(items[5].bytes, (std::vector<std::uint8_t>{'s', 'h', 'a', 'r', 'p'}));

    // A new host process: the front end gives the stored bytes back.
    hostkit::Session next(FakeFilter);
    // This comes before Prepare, which puts the descriptor in the record. The false means no
    // dialog and reaches the filter as playInfo 0.
    next.Suites().PlayDescriptor(written, false);
    // Collects what the filter reads so that it can be checked after the run. The start values
    // differ from the expected ones, so a read that never happens shows up as a failure.
    struct Seen {
        int16 playInfo = -1;
        std::vector<OSType> keys;
        int32 count = 0;
        double amount = 0, radius = 0;
        OSType unit = 0;
        Boolean invert = 0;
        uint32 mode = 0;
        std::string name, text;
        OSErr wrongType = 0;
        // The list ends at the 0. "Zzzz" is not in the descriptor and must stay as it is, while
        // "Rds " is marked when its key is handed out.
        DescriptorKeyID wanted[3] = {Code("Rds "), Code("Zzzz"), 0};
    } seen;
    behaviour = [&seen](int16 selector, FilterRecord& fr, int16*) {
        if (selector != filterSelectorParameters) return;
        auto* d = static_cast<PIDescriptorParameters*>(fr.descriptorParameters);
        seen.playInfo = d->playInfo;
        ReadDescriptorProcs* r = d->readDescriptorProcs;
        PIReadDescriptor token = r->openReadDescriptorProc(d->descriptor, seen.wanted);
        DescriptorKeyID key;
        DescriptorTypeID type;
        int32 flags;
        // getKeyProc steps to the next key and answers 0 after the last. The get calls below read
        // the value of the key it stopped at.
        while (r->getKeyProc(token, &key, &type, &flags)) {
            seen.keys.push_back(key);
            if (key == Code("Cnt ")) {
                // The stored -7 lies below the range -5 to 5, so the value delivered is -5. The
                // returned code is not looked at here.
                r->getPinnedIntegerProc(token, -5, 5, &seen.count);
                double wrong;
                // Reads the integer again as a float. It must answer paramErr without upsetting
                // the reader, as the keys after it are still expected.
                seen.wrongType = r->getFloatProc(token, &wrong);
            }
            if (key == Code("Amnt")) r->getFloatProc(token, &seen.amount);
            if (key == Code("Rds ")) r->getUnitFloatProc(token, &seen.unit, &seen.radius);
            if (key == Code("Inv ")) r->getBooleanProc(token, &seen.invert);
            if (key == Code("Md  ")) r->getEnumeratedProc(token, &seen.mode);
            if (key == Code("Nm  ")) {
                // Room for the length byte and the longest Pascal string, 255 characters.
                unsigned char s[256];
                if (r->getStringProc(token, s) == noErr) seen.name.assign(reinterpret_cast<char*>(s + 1), s[0]);
            }
            if (key == Code("Txt ")) {
                Handle h = nullptr;
                // The text comes as a handle of the record's own suite, so that suite's procs lock
                // and measure it.
                if (r->getTextProc(token, &h) == noErr)
                    seen.text.assign(fr.handleProcs->lockProc(h, 0), fr.handleProcs->getSizeProc(h));
            }
        }
        r->closeReadDescriptorProc(token);
    };
    hostkit::Image picture(2, 2, 1, 1);
    hostkit::HostOptions options;
    options.imageMode = plugInModeGrayScale;
    next.Prepare(&picture, options);
    ASSERT_EQ(next.Run(), noErr);
    EXPECT_EQ(seen.playInfo, 0) << "played without the dialog";
    EXPECT_EQ(seen.keys, (std::vector<OSType>{Code("Cnt "), Code("Amnt"), Code("Rds "), Code("Inv "), Code("Md  "),
                                              Code("Nm  "), Code("Txt ")}));
    EXPECT_EQ(seen.count, -5) << "pinned";
    EXPECT_EQ(seen.wrongType, paramErr);
    // 0.25 and 4.5 have exact binary forms, so these can be equality checks.
    EXPECT_EQ(seen.amount, 0.25);
    EXPECT_EQ(seen.radius, 4.5);
    EXPECT_EQ(seen.unit, Code("#Pxl"));
    EXPECT_EQ(seen.invert, 1);
    EXPECT_EQ(seen.mode, Code("Soft"));
    EXPECT_EQ(seen.name, "sharp");
    EXPECT_EQ(seen.text, "abc");
    EXPECT_EQ(seen.wanted[0], Code("null")) << "a key handed out is crossed off the filter's list";
    EXPECT_EQ(seen.wanted[1], Code("Zzzz"));

    // Played once: the run after has no descriptor, and the dialog again.
    next.Prepare(&picture, options);
    EXPECT_TRUE(static_cast<PIDescriptorParameters*>(next.Record().descriptorParameters)->descriptor == nullptr);
}

// Gives the descriptor procs foreign pointers, damaged data, null values and a closed token. Each
// must be answered by a null, a 0 or an error code.
TEST_F(Suites, DescriptorCallsWithBadTokensAnswerErrors)
{
    PIDescriptorParameters& d = descriptors();
    int junk = 0;
    EXPECT_EQ(d.readDescriptorProcs->openReadDescriptorProc(&junk, nullptr), nullptr) << "not a handle of ours";
    // This one is a genuine handle of the set, so it gets past the ownership check and has to be
    // refused because its 8 bytes do not decode.
    Handle notADescriptor = set().NewHandle("nonsense", 8);
    EXPECT_EQ(d.readDescriptorProcs->openReadDescriptorProc(notADescriptor, nullptr), nullptr);
    DescriptorKeyID key;
    // getKeyProc has no error code to give: a bad token looks like the end of the keys.
    EXPECT_EQ(d.readDescriptorProcs->getKeyProc(&junk, &key, nullptr, nullptr), 0);
    int32 value;
    EXPECT_EQ(d.readDescriptorProcs->getIntegerProc(&junk, &value), paramErr);
    EXPECT_EQ(d.readDescriptorProcs->closeReadDescriptorProc(&junk), paramErr);
    EXPECT_EQ(d.writeDescriptorProcs->putIntegerProc(&junk, Code("Cnt "), 1), paramErr);
    Handle out = nullptr;
    EXPECT_EQ(d.writeDescriptorProcs->closeWriteDescriptorProc(&junk, &out), paramErr);
    // A real writer this time, so the errors below come from the arguments. They must leave the
    // writer usable, with nothing added: it closes with noErr and reads back empty.
    PIWriteDescriptor token = d.writeDescriptorProcs->openWriteDescriptorProc();
    EXPECT_EQ(d.writeDescriptorProcs->putTextProc(token, Code("Txt "), &junk), nilHandleErr);
    EXPECT_EQ(d.writeDescriptorProcs->putFloatProc(token, Code("Amnt"), nullptr), paramErr);
    ASSERT_EQ(d.writeDescriptorProcs->closeWriteDescriptorProc(token, &out), noErr);
    // Closing ends the token's life, so a second close is treated like any unknown token.
    EXPECT_EQ(d.writeDescriptorProcs->closeWriteDescriptorProc(token, &out), paramErr) << "closed already";
    // Reading an empty descriptor: no keys, and a get before any key is an error.
    PIReadDescriptor reader = d.readDescriptorProcs->openReadDescriptorProc(out, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(d.readDescriptorProcs->getIntegerProc(reader, &value), paramErr);
    // The type and flags may be null when the caller wants only the key.
    EXPECT_EQ(d.readDescriptorProcs->getKeyProc(reader, &key, nullptr, nullptr), 0);
    EXPECT_EQ(d.readDescriptorProcs->closeReadDescriptorProc(reader), noErr);
    // The handle in out was never stored in the record's descriptor field, and that field is where
    // the host looks.
    EXPECT_TRUE(set().WrittenDescriptor().empty()) << "the filter put none in the record";
}

// Checks conversions against known values. Hue is in degrees and the other components run from 0
// to 255, with Lab's a and b centred on 128. For example, Lab lightness 136 is 136 * 100 / 255,
// about 53, and half black in CMYK gives 255 - 128 = 127. A target of chosenSpace leaves the
// colour in the space it came in.
TEST(ColourConversion, KnownColoursInEverySpace)
{
    struct Case {
        const char* name;
        int16 from;
        int16 in[4];
        int16 to;
        int16 expected[4];
    } cases[] = {
        {"red to HSB", hostkit::rgbSpace, {255, 0, 0, 0}, hostkit::hsbSpace, {0, 255, 255, 0}},
        {"cyan-ish to HSB", hostkit::rgbSpace, {0, 128, 128, 0}, hostkit::hsbSpace, {180, 255, 128, 0}},
        {"green to HSL", hostkit::rgbSpace, {0, 255, 0, 0}, hostkit::hslSpace, {120, 255, 128, 0}},
        {"HSB blue to RGB", hostkit::hsbSpace, {240, 255, 255, 0}, hostkit::rgbSpace, {0, 0, 255, 0}},
        {"HSL gray to RGB", hostkit::hslSpace, {77, 0, 128, 0}, hostkit::rgbSpace, {128, 128, 128, 0}},
        {"white to gray", hostkit::rgbSpace, {255, 255, 255, 0}, hostkit::graySpace, {255, 0, 0, 0}},
        {"gray to RGB", hostkit::graySpace, {100, 0, 0, 0}, hostkit::rgbSpace, {100, 100, 100, 0}},
        {"red to CMYK", hostkit::rgbSpace, {255, 0, 0, 0}, hostkit::cmykSpace, {0, 255, 255, 0}},
        {"black to CMYK", hostkit::rgbSpace, {0, 0, 0, 0}, hostkit::cmykSpace, {0, 0, 0, 255}},
        {"CMYK half black to RGB", hostkit::cmykSpace, {0, 0, 0, 128}, hostkit::rgbSpace, {127, 127, 127, 0}},
        {"white to Lab", hostkit::rgbSpace, {255, 255, 255, 0}, hostkit::labSpace, {255, 128, 128, 0}},
        {"red to Lab", hostkit::rgbSpace, {255, 0, 0, 0}, hostkit::labSpace, {136, 208, 195, 0}},
        {"Lab L 53 to RGB", hostkit::labSpace, {136, 128, 128, 0}, hostkit::rgbSpace, {127, 127, 127, 0}},
        {"white to XYZ", hostkit::rgbSpace, {255, 255, 255, 0}, hostkit::xyzSpace, {255, 255, 255, 0}},
        {"red to XYZ", hostkit::rgbSpace, {255, 0, 0, 0}, hostkit::xyzSpace, {111, 54, 5, 0}},
        {"same space", hostkit::rgbSpace, {1, 2, 3, 4}, hostkit::rgbSpace, {1, 2, 3, 4}},
        {"chosen space", hostkit::labSpace, {1, 2, 3, 4}, hostkit::chosenSpace, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        // ConvertColour works in place, so the table's values are copied first.
        int16 v[4];
        std::memcpy(v, c.in, sizeof v);
        ASSERT_EQ(hostkit::ConvertColour(c.from, c.to, v), noErr) << c.name;
        // One step of slack covers rounding: green's HSL lightness, for instance, is 127.5.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(v[i], c.expected[i], 1) << c.name << ", component " << i;
    }
    // Unknown spaces are refused on either side, and the colour must be left as it was.
    int16 v[4] = {1, 2, 3, 4};
    EXPECT_EQ(hostkit::ConvertColour(7, hostkit::rgbSpace, v), paramErr);
    EXPECT_EQ(hostkit::ConvertColour(hostkit::rgbSpace, -2, v), paramErr);
    EXPECT_EQ(v[0], 1);
}

TEST(ColourConversion, EverySpaceComesBackToTheSameRgb)
{
    // Gray is left out because it keeps a single component and could not give the colour back.
    const int16 spaces[] = {hostkit::hsbSpace, hostkit::hslSpace, hostkit::cmykSpace, hostkit::labSpace,
                            hostkit::xyzSpace};
    for (int16 space : spaces)
        for (int r = 0; r < 256; r += 51)
            for (int g = 0; g < 256; g += 51)
                for (int b = 0; b < 256; b += 51) {
                    // Each channel takes the six values 0, 51, up to 255, so 216 colours go
                    // through each space. The fourth component is unused in RGB.
                    int16 v[4] = {static_cast<int16>(r), static_cast<int16>(g), static_cast<int16>(b), 0};
                    ASSERT_EQ(hostkit::ConvertColour(hostkit::rgbSpace, space, v), noErr);
                    ASSERT_EQ(hostkit::ConvertColour(space, hostkit::rgbSpace, v), noErr);
                    // One step of 8-bit XYZ or Lab is a large step of a dark
                    // channel: the sRGB curve is steepest near 0.
                    const bool linear = space == hostkit::xyzSpace || space == hostkit::labSpace;
                    // The slack depends on the original channel value. Through XYZ or Lab, 0 and
                    // 51 may be off by 25 and values from 102 up by 4; through the other spaces
                    // the limit is 2.
                    const auto tolerance = [linear](int channel) { return !linear ? 2 : channel < 64 ? 25 : 4; };
                    EXPECT_NEAR(v[0], r, tolerance(r)) << space << " " << r << "," << g << "," << b;
                    EXPECT_NEAR(v[1], g, tolerance(g)) << space << " " << r << "," << g << "," << b;
                    EXPECT_NEAR(v[2], b, tolerance(b)) << space << " " << r << "," << g << "," << b;
                }
}

// Uses one info record for three requests in a row, so each step starts from what the last one
// left in it. The error cases then get fresh records.
TEST_F(Suites, ColourServicesPickConvertAndGiveTheHostsColours)
{
    ColorServicesInfo info = {};
    // The caller has to state the record's size; the "too small" row below shows that a wrong one
    // is refused.
    info.infoSize = sizeof info;
    info.selector = 3;  // special colour: the foreground
    info.selectorParameter.specialColorID = 0;
    info.resultSpace = hostkit::rgbSpace;
    ASSERT_EQ(fr().colorServices(&info), noErr);
    EXPECT_EQ(info.colorComponents[0], 255);
    EXPECT_EQ(info.colorComponents[1], 128);
    EXPECT_EQ(info.colorComponents[2], 0);

    info.selector = 1;  // convert
    info.sourceSpace = hostkit::rgbSpace;
    info.resultSpace = hostkit::graySpace;
    ASSERT_EQ(fr().colorServices(&info), noErr);
    // The input is the foreground left by the call before, 255, 128, 0. Its gray is about 0.299 *
    // 255 + 0.587 * 128, which is 151.
    EXPECT_NEAR(info.colorComponents[0], 151, 1);

    info.selector = 0;  // the picker, non-interactive: the colour as given
    info.sourceSpace = hostkit::rgbSpace;
    info.resultSpace = hostkit::chosenSpace;
    info.colorComponents[0] = 10, info.colorComponents[1] = 20, info.colorComponents[2] = 30;
    // With the chosen space as target the components come back unchanged, still in RGB.
    ASSERT_EQ(fr().colorServices(&info), noErr);
    EXPECT_EQ(info.colorComponents[2], 30);
    set().SetPickerCancels(true);
    EXPECT_EQ(fr().colorServices(&info), userCanceledErr);

    // The picker is still set to cancel here. The "too small" row keeps selector 0, so its
    // paramErr shows that the size is checked before the picker is reached.
    struct Case {
        const char* name;
        std::function<void(ColorServicesInfo&)> change;
        OSErr expected;
    } errors[] = {
        {"too small", [](ColorServicesInfo& i) { i.infoSize = 8; }, paramErr},
        {"sample point", [](ColorServicesInfo& i) { i.selector = 2; }, errInvalidSamplePoint},
        {"unknown selector", [](ColorServicesInfo& i) { i.selector = 9; }, paramErr},
        {"convert to the chosen space", [](ColorServicesInfo& i) { i.selector = 1, i.resultSpace = -1; }, paramErr},
        {"special colour 5", [](ColorServicesInfo& i) { i.selector = 3, i.selectorParameter.specialColorID = 5; },
         paramErr},
    };
    for (const Case& c : errors) {
        ColorServicesInfo i = {};
        i.infoSize = sizeof i;
        c.change(i);
        EXPECT_EQ(fr().colorServices(&i), c.expected) << c.name;
    }
    EXPECT_EQ(fr().colorServices(nullptr), paramErr);
    // Requests the host cannot serve are also noted by name, for whoever runs the filter to see.
    EXPECT_TRUE(Missing("colour services: sample point"));
    EXPECT_TRUE(Missing("colour services: selector 9"));
}

TEST(Previews, PixelMapsBecomeDeviceRows)
{
    // 3 x 2 RGB, 8 bits, interleaved with one byte of padding per row.
    std::vector<std::uint8_t> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0};
    // Bounds go top, left, bottom, right, so this is 2 rows of 3 pixels. A pixel is 3 bytes from
    // the next and a colour 1 byte from the next; a row takes 10 bytes, 9 of pixels and 1 of
    // padding.
    PSPixelMap map = {};
    map.version = 1;
    map.bounds = {0, 0, 2, 3};
    map.imageMode = plugInModeRGBColor;
    map.rowBytes = 10;
    map.colBytes = 3;
    map.planeBytes = 1;
    map.baseAddr = rgb.data();
    hostkit::PreviewRows rows;
    // Asks for row 1, columns 1 and 2. The first pixel starts at byte 10 + 3 = 13 and holds 13,
    // 14, 15, which come out as blue, green, red and a zero.
    ASSERT_EQ(hostkit::PreviewFromPixelMap(map, VRect{1, 1, 2, 3}, &rows), noErr);
    EXPECT_EQ(rows.width, 2);
    EXPECT_EQ(rows.height, 1);
    EXPECT_EQ(rows.bgrx, (std::vector<std::uint8_t>{15, 14, 13, 0, 18, 17, 16, 0}));

    // Gray, 16 bits on the host's 0..32768 scale.
    std::vector<std::uint16_t> gray = {0, 16384, 32768};
    // A copy of the map above with the layout changed for two-byte samples. The middle value 16384
    // is half of 32768, and 127.5 comes out as 128; each gray fills all three colours.
    PSPixelMap g = map;
    g.bounds = {0, 0, 1, 3};
    g.imageMode = plugInModeGray16;
    g.rowBytes = 6, g.colBytes = 2, g.planeBytes = 2;
    g.baseAddr = gray.data();
    ASSERT_EQ(hostkit::PreviewFromPixelMap(g, VRect{0, 0, 1, 3}, &rows), noErr);
    EXPECT_EQ(rows.bgrx, (std::vector<std::uint8_t>{0, 0, 0, 0, 128, 128, 128, 0, 255, 255, 255, 0}));

    // Each row spoils one thing in a valid request. Three columns of three bytes need 9 bytes, so
    // 8 per row is too short, and bottom 3 goes past the two rows there are.
    struct Case {
        const char* name;
        std::function<void(PSPixelMap&, VRect&)> change;
        OSErr expected;
    } errors[] = {
        {"no pixels", [](PSPixelMap& m, VRect&) { m.baseAddr = nullptr; }, paramErr},
        {"empty rectangle", [](PSPixelMap&, VRect& r) { r.right = r.left; }, paramErr},
        {"outside the bounds", [](PSPixelMap&, VRect& r) { r.bottom = 3; }, paramErr},
        {"rows too short", [](PSPixelMap& m, VRect&) { m.rowBytes = 8; }, paramErr},
        {"columns too narrow", [](PSPixelMap& m, VRect&) { m.colBytes = 2; }, paramErr},
        {"Lab", [](PSPixelMap& m, VRect&) { m.imageMode = plugInModeLabColor; }, errPlugInHostInsufficient},
    };
    for (const Case& c : errors) {
        // Fresh copies keep one row's damage from reaching the next.
        PSPixelMap m = map;
        VRect r = {0, 0, 2, 3};
        c.change(m, r);
        EXPECT_EQ(hostkit::PreviewFromPixelMap(m, r, &rows), c.expected) << c.name;
    }
}

TEST_F(Suites, DisplayPixelsPaintsWhereTheFilterSays)
{
    std::vector<std::uint8_t> pixels = {9, 99};
    PSPixelMap map = {};
    map.bounds = {0, 0, 1, 2};
    map.imageMode = plugInModeGrayScale;
    map.rowBytes = 2, map.colBytes = 1, map.planeBytes = 1;
    map.baseAddr = pixels.data();
    // What the painter was given, kept for checking after the call. The count also shows that the
    // refused calls further down never reach the painter.
    struct Painted {
        int calls = 0;
        void* context = nullptr;
        int32 row = 0, col = 0;
        std::vector<std::uint8_t> bgrx;
    } painted;
    set().SetPainter([&painted](const hostkit::PreviewRows& rows, void* context, int32 row, int32 col) {
        ++painted.calls;
        painted.context = context, painted.row = row, painted.col = col, painted.bgrx = rows.bgrx;
        return static_cast<OSErr>(noErr);
    });
    int hdc = 0;
    const VRect all = {0, 0, 1, 2};
    // The rectangle picks the pixels, and 40 and 30 are the row and column to paint at. The
    // context pointer must arrive unchanged, so the address of any local will do.
    ASSERT_EQ(fr().displayPixels(&map, &all, 40, 30, &hdc), noErr);
    EXPECT_EQ(painted.calls, 1);
    EXPECT_EQ(painted.context, &hdc);
    EXPECT_EQ(painted.row, 40);
    EXPECT_EQ(painted.col, 30);
    EXPECT_EQ(painted.bgrx, (std::vector<std::uint8_t>{9, 9, 9, 0, 99, 99, 99, 0}));
    EXPECT_EQ(fr().displayPixels(&map, &all, 0, 0, nullptr), paramErr) << "no device context";
    EXPECT_EQ(fr().displayPixels(nullptr, &all, 0, 0, &hdc), paramErr);
    map.imageMode = plugInModeIndexedColor;
    EXPECT_EQ(fr().displayPixels(&map, &all, 0, 0, &hdc), errPlugInHostInsufficient);
    EXPECT_EQ(painted.calls, 1);
    // The unsupported mode is listed by its number, while the two null arguments above are plain
    // parameter errors.
    EXPECT_TRUE(Missing("displayPixels in image mode 2"));
    fr().processEvent(nullptr);  // nothing to do, nothing broken
}

// Covers failed lookups, string comparison and the block calls, in which a failure must neither
// lose a block nor leave an output pointer unset.
TEST_F(Suites, TheBasicSuiteNamesWhatItLacksAndKeepsBlocks)
{
    SPBasicSuite& sp = basic();
    // Starts as a non-null pointer, so the failed lookup has to clear it.
    const void* suite = &sp;
    EXPECT_EQ(sp.AcquireSuite("Photoshop Channel Ports Suite", 3, &suite), kSPSuiteNotFoundError);
    EXPECT_EQ(suite, nullptr);
    EXPECT_EQ(sp.AcquireSuite(nullptr, 1, &suite), kSPBadParameterError);
    EXPECT_EQ(sp.AcquireSuite("x", 1, nullptr), kSPBadParameterError);
    EXPECT_EQ(sp.ReleaseSuite("Photoshop Channel Ports Suite", 3), kSPNoError);
    // A single entry: the calls with null arguments and the release of a suite that was never
    // acquired add nothing.
    EXPECT_EQ(set().Missing(), std::vector<std::string>{"suite \"Photoshop Channel Ports Suite\" version 3"});
    EXPECT_EQ(sp.IsEqual("abc", "abc"), 1);
    EXPECT_EQ(sp.IsEqual("abc", "abd"), 0);
    EXPECT_EQ(sp.IsEqual(nullptr, "abc"), 0);
    EXPECT_EQ(sp.Undefined(), kSPNoError);

    void* block = nullptr;
    ASSERT_EQ(sp.AllocateBlock(4, &block), kSPNoError);
    std::memcpy(block, "wxyz", 4);
    void* bigger = nullptr;
    // The contents move along to the new block. The check after this needs the growth from 4 to
    // 1000 bytes to give a different address.
    ASSERT_EQ(sp.ReallocateBlock(block, 1000, &bigger), kSPNoError);
    EXPECT_EQ(std::memcmp(bigger, "wxyz", 4), 0);
    EXPECT_EQ(sp.FreeBlock(block), kSPBadParameterError) << "moved: the old address is gone";
    set().SetSpace(1 << 20);
    void* refused = &sp;
    EXPECT_EQ(sp.AllocateBlock(std::size_t(1) << 30, &refused), kSPOutOfMemoryError);
    EXPECT_EQ(refused, nullptr);
    void* kept = nullptr;
    // The request for 1 << 30 bytes is over the 1 << 20 set above. The old block stays valid and
    // is still the caller's to free, as happens below.
    EXPECT_EQ(sp.ReallocateBlock(bigger, std::size_t(1) << 30, &kept), kSPOutOfMemoryError);
    EXPECT_EQ(std::memcmp(bigger, "wxyz", 4), 0) << "a refused reallocation leaves the block";
    EXPECT_EQ(sp.AllocateBlock(4, nullptr), kSPBadParameterError);
    EXPECT_EQ(sp.FreeBlock(bigger), kSPNoError);
    EXPECT_EQ(sp.FreeBlock(nullptr), kSPBadParameterError);
    EXPECT_EQ(set().LiveBlocks(), 0u);
}

// The same name with another version is another struct, so the version must match. Both handle
// suites work on the handles of the record's suite.
TEST_F(Suites, TheBasicSuiteGivesTheHandleAndBufferSuitesByName)
{
    SPBasicSuite& sp = basic();
    const void* got = nullptr;
    ASSERT_EQ(sp.AcquireSuite("Photoshop Handle Suite for Plug-ins", 2, &got), kSPNoError);
    // The result is cast and saved at once, because got is reused for each lookup that follows.
    const auto* handles2 = static_cast<const PSHandleSuite2*>(got);
    ASSERT_EQ(sp.AcquireSuite("Photoshop Handle Suite for Plug-ins", 1, &got), kSPNoError);
    const auto* handles1 = static_cast<const PSHandleSuite1*>(got);
    ASSERT_EQ(sp.AcquireSuite("Photoshop Buffer Suite for Plug-ins", 1, &got), kSPNoError);
    const auto* buffers1 = static_cast<const PSBufferSuite1*>(got);
    EXPECT_EQ(sp.AcquireSuite("Photoshop Handle Suite for Plug-ins", 3, &got), kSPSuiteNotFoundError);
    EXPECT_EQ(sp.AcquireSuite("Photoshop Buffer Suite for Plug-ins", 2, &got), kSPSuiteNotFoundError);
    EXPECT_EQ(set().Missing(), (std::vector<std::string>{"suite \"Photoshop Handle Suite for Plug-ins\" version 3",
                                                          "suite \"Photoshop Buffer Suite for Plug-ins\" version 2"}));

    // A handle of the suite is a handle of the record's suite: one store.
    Handle h = handles2->New(8);
    ASSERT_NE(h, nullptr);
    Ptr address = nullptr;
    // Neither 0 nor 1, so the check shows that the call really wrote the earlier state.
    Boolean wasLocked = 9;
    handles2->SetLock(h, 1, &address, &wasLocked);
    EXPECT_EQ(wasLocked, 0);
    // This is a second lock on a handle already locked. The unlock after it takes back one of the
    // two, which is why SetLock below still finds the handle locked.
    EXPECT_EQ(address, handles().lockProc(h, 0));
    handles().unlockProc(h);
    handles1->SetLock(h, 0, &address, &wasLocked);
    EXPECT_EQ(wasLocked, 1);
    // Unlocking clears the address, so the caller is not left with a pointer that a resize could
    // make stale.
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(handles1->SetSize(h, 16), noErr) << "unlocked again";
    EXPECT_EQ(handles1->GetSize(h), 16);
    int junk = 0;
    handles2->SetLock(&junk, 1, &address, &wasLocked);
    EXPECT_EQ(address, nullptr);
    handles2->DisposeRegularHandle(h);
    EXPECT_FALSE(set().IsHandle(h));

    set().SetSpace(1000);
    // The size goes in as the wish and comes out as what was given; the second argument is the
    // least the caller accepts. Here 5000 is wished for, 100 would do and 1000 is free, so 1000 is
    // given.
    uint32 size = 5000;
    Ptr buffer = buffers1->New(&size, 100);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(size, 1000u) << "as much as the space allows";
    EXPECT_EQ(buffers1->GetSize(buffer), 1000u);
    EXPECT_EQ(buffers1->GetSpace(), 0u);
    // Nothing is left, so even the minimum of 1 cannot be met: the result is null and the size
    // comes back as 0.
    uint32 more = 10;
    EXPECT_EQ(buffers1->New(&more, 1), nullptr);
    EXPECT_EQ(more, 0u);
    EXPECT_EQ(buffers1->New(nullptr, 1), nullptr);
    // Takes the address of the caller's pointer so that it can set it to null once the buffer is
    // freed.
    buffers1->Dispose(&buffer);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(buffers1->GetSpace(), 1000u);
    Ptr notOurs = reinterpret_cast<Ptr>(&junk);
    buffers1->Dispose(&notOurs);
    EXPECT_EQ(notOurs, reinterpret_cast<Ptr>(&junk)) << "not ours: left alone";
    EXPECT_EQ(buffers1->GetSize(notOurs), 0u);
}

// The port procs are present and can be called, but they know no ports: each answers
// errUnknownPort, and the attempt to read pixels is put on the missing list.
TEST_F(Suites, ChannelPortsAnswerUnknownPort)
{
    auto* ports = static_cast<ChannelPortProcs*>(fr().channelPortProcs);
    VRect rect = {0, 0, 1, 1}, wrote = {};
    PixelMemoryDesc desc = {};
    // Set to a non-null value so that the test can see the failed lookup clear it.
    ChannelReadPort read = &desc;
    EXPECT_EQ(ports->readPixelsProc(nullptr, nullptr, &rect, &desc, &wrote), errUnknownPort);
    EXPECT_EQ(ports->writeBasePixelsProc(nullptr, &rect, &desc), errUnknownPort);
    EXPECT_EQ(ports->readPortForWritePortProc(&read, nullptr), errUnknownPort);
    EXPECT_EQ(read, nullptr);
    EXPECT_TRUE(Missing("channel ports: readPixels"));
}

TEST_F(Suites, TheFiltersOwnErrorTextReachesTheHost)
{
    behaviour = [](int16 selector, FilterRecord& fr, int16* result) {
        if (selector != filterSelectorStart) return;
        auto* s = static_cast<unsigned char*>(fr.errorString);
        const char text[] = "Needs a bigger picture";
        // The length byte of a Pascal string: sizeof counts the terminating zero, so 23 - 1 gives
        // 22 characters.
        s[0] = sizeof text - 1;
        std::memcpy(s + 1, text, sizeof text - 1);
        *result = errReportString;
    };
    // The filter's own result comes out of Run unchanged, and the text is then asked for by that
    // code.
    EXPECT_EQ(session.Run(), errReportString);
    EXPECT_EQ(set().ReportedError(errReportString), "Needs a bigger picture");
    EXPECT_EQ(set().ReportedError(filterBadParameters), "") << "only errReportString carries the filter's words";
    session.Prepare(&picture, options);
    EXPECT_EQ(set().ReportedError(errReportString), "") << "a new run starts with no text";
}

// What a filter asks for in one run is listed once per thing, in the order
// asked; the next run starts a new list.
TEST_F(Suites, TheMissingListIsPerRun)
{
    // Asks for one suite twice and one property once. The expected list has two entries, so the
    // repeated request is not listed again.
    behaviour = [](int16 selector, FilterRecord& fr, int16*) {
        if (selector != filterSelectorStart) return;
        auto* sp = static_cast<SPBasicSuite*>(fr.sSPBasic);
        const void* suite;
        sp->AcquireSuite("Photoshop UIHooks Suite", 1, &suite);
        sp->AcquireSuite("Photoshop UIHooks Suite", 1, &suite);
        intptr simple;
        Handle complex;
        static_cast<PropertyProcs*>(fr.propertyProcs)
            ->getPropertyProc(Code("8BIM"), Code("xmpd"), 0, &simple, &complex);
    };
    ASSERT_EQ(session.Run(), noErr);
    EXPECT_EQ(set().Missing(),
              (std::vector<std::string>{"suite \"Photoshop UIHooks Suite\" version 1", "property 'xmpd'"}));
    behaviour = nullptr;
    // Preparing is enough to empty the list; no second run is needed.
    session.Prepare(&picture, options);
    EXPECT_TRUE(set().Missing().empty());
}

}  // namespace
