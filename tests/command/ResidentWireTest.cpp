// The resident's wire: frames through any split of the stream, requests
// packed and unpacked, and which differences make another resident.
#include "command/ResidentWire.h"

#include <gtest/gtest.h>

#include "client/WorkerPark.h"

using namespace matteforger;

namespace {

// The sample holds the values a careless packing would lose: an argument with a space, an empty
// argument in the middle, and a variable with an empty value. Its umask, 027, lies below the 01000
// that is refused further down.
CallRequest Sample()
{
    CallRequest request;
    request.arguments = {"matteforger", "-q", "in put.png", "", "-o", "-"};
    request.environment = {"HOME=/home/u", "EMPTY=", "LANG=C.UTF-8"};
    request.umask = 027;
    return request;
}

}  // namespace

TEST(ResidentWire, FramesSurviveAnySplitOfTheStream)
{
    std::string stream;
    AppendFrame(&stream, frame::accepted, "");
    AppendFrame(&stream, frame::call, PackRequest(Sample()));
    AppendFrame(&stream, frame::signal, NumberBody(2));
    AppendFrame(&stream, frame::exited, NumberBody(-1));
    // Pieces of 1, 3 and 7 bytes cut through headers and bodies alike; the last size hands over
    // all four frames in one Feed, so Next has to be called until it says no.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, stream.size()}) {
        SCOPED_TRACE(piece);
        FrameReader reader;
        std::vector<std::pair<char, std::string>> got;
        char kind;
        std::string body;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            reader.Feed(stream.data() + at, std::min(piece, stream.size() - at));
            while (reader.Next(&kind, &body)) got.emplace_back(kind, body);
        }
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0], std::make_pair(frame::accepted, std::string()));
        CallRequest request;
        ASSERT_EQ(got[1].first, frame::call);
        ASSERT_TRUE(UnpackRequest(got[1].second, &request));
        EXPECT_EQ(request.arguments, Sample().arguments);
        EXPECT_EQ(request.environment, Sample().environment);
        EXPECT_EQ(request.umask, 027u);
        EXPECT_EQ(ReadNumber(got[2].second), 2);
        EXPECT_EQ(ReadNumber(got[3].second), -1);
        // Nothing may be left over: a byte still pending here would be taken for the start of the
        // next frame.
        EXPECT_EQ(reader.Pending(), 0u);
        EXPECT_FALSE(reader.Broken());
    }
}

TEST(ResidentWire, AFrameLongerThanAnyCallBreaksTheStream)
{
    FrameReader reader;
    // The length follows the kind, least significant byte first: 01 00 00 10 is 0x10000001, or
    // 268,435,457 bytes.
    const char header[] = {frame::call, 0x01, 0x00, 0x00, 0x10};  // 256 MiB
    reader.Feed(header, sizeof header);
    char kind;
    std::string body;
    EXPECT_FALSE(reader.Next(&kind, &body));
    EXPECT_TRUE(reader.Broken());
    // A well-formed frame fed after the bad header must not revive the reader: with the length
    // refused, nothing tells where the next frame starts.
    AppendFrame(&body, frame::exited, NumberBody(0));
    reader.Feed(body.data(), body.size());
    EXPECT_FALSE(reader.Next(&kind, &body));  // and stays broken
    // A body that holds no number has to give nullopt, since 0 and -1 are both real values on this
    // wire.
    EXPECT_EQ(ReadNumber("abc"), std::nullopt);
}

TEST(ResidentWire, OnlyWhatPackRequestMakesUnpacks)
{
    const std::string good = PackRequest(Sample());
    CallRequest request;
    // Every cut short of the whole is refused, and so is anything after it.
    for (std::size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(UnpackRequest(good.substr(0, n), &request)) << n;
    EXPECT_FALSE(UnpackRequest(good + "x", &request));
    std::string other = good;
    // One changed byte at the front is enough for a refusal, though all the rest is intact.
    other[0] = 'X';
    EXPECT_FALSE(UnpackRequest(other, &request));
    CallRequest zero = Sample();
    // The length is given because the literal would otherwise end at its zero byte. PackRequest
    // still packs such an argument; the refusal comes from UnpackRequest.
    zero.arguments[2] = std::string("a\0b", 3);
    EXPECT_FALSE(UnpackRequest(PackRequest(zero), &request));
    CallRequest none = Sample();
    none.arguments.clear();
    EXPECT_FALSE(UnpackRequest(PackRequest(none), &request));
    CallRequest mask = Sample();
    // 01000 is one more than 0777, the largest mask of permission bits.
    mask.umask = 01000;
    EXPECT_FALSE(UnpackRequest(PackRequest(mask), &request));
    // A count of entries larger than the bytes could hold.
    std::string lying = good.substr(0, 8) + std::string("\xff\xff\xff\x0f", 4);
    // The four bytes read as 0x0fffffff, a count of 268,435,455 entries with no bytes behind it.
    EXPECT_FALSE(UnpackRequest(lying, &request));
}

TEST(ResidentWire, TheNameFollowsEverythingButTheShellsOwnNotes)
{
    const std::vector<std::string> identity = {"/p/bin/matteforger 1 2 3", "1024/4096"};
    const std::vector<std::string> environment = {"HOME=/home/u", "VIPS_CONCURRENCY=2", "PWD=/a", "SHLVL=1",
                                                  "_=/bin/x"};
    const std::string name = ResidentName(identity, environment);
    EXPECT_EQ(name.rfind("matteforger-resident-", 0), 0u) << name;
    // Here PWD, SHLVL and _ have other values, OLDPWD is new and the order is another, yet the
    // name must stay the same; otherwise each change of folder would lead to another resident.
    EXPECT_EQ(name, ResidentName(identity,
                                 {"SHLVL=2", "_=/bin/y", "HOME=/home/u", "OLDPWD=/a", "PWD=/b", "VIPS_CONCURRENCY=2"}));
    EXPECT_NE(name, ResidentName(identity, {"HOME=/home/u", "VIPS_CONCURRENCY=3"}));
    EXPECT_NE(name, ResidentName(identity, {"HOME=/home/u"}));
    EXPECT_NE(name, ResidentName({"/p/bin/matteforger 1 2 4", "1024/4096"}, environment));
    EXPECT_NE(name, ResidentName({"/p/bin/matteforger 1 2 3", "2048/4096"}, environment));
    // Never a park's name: the two share a folder.
    EXPECT_NE(name.substr(name.rfind('-')), ParkName(identity, environment).substr(name.rfind('-')));
}
