// The worker's line protocol: every message survives its own line, and lines
// that are no message are refused rather than half read.
#include <gtest/gtest.h>

#include <vector>

#include "worker/Protocol.h"

using namespace mfprotocol;

namespace {

// Compares the index first, because std::get on the wrong alternative throws
// std::bad_variant_access. Once both replies hold the same alternative, each branch can read b
// without a check of its own.
bool Same(const Reply& a, const Reply& b)
{
    if (a.index() != b.index()) return false;
    if (const auto* x = std::get_if<Ready>(&a)) return x->version == std::get<Ready>(b).version;
    if (const auto* x = std::get_if<Fail>(&a))
        return x->exitCode == std::get<Fail>(b).exitCode && x->reason == std::get<Fail>(b).reason;
    if (const auto* x = std::get_if<Done>(&a)) return x->result == std::get<Done>(b).result;
    if (const auto* x = std::get_if<Error>(&a)) return x->reason == std::get<Error>(b).reason;
    if (const auto* x = std::get_if<Wrote>(&a)) return x->settings == std::get<Wrote>(b).settings;
    if (const auto* x = std::get_if<Said>(&a)) return x->words == std::get<Said>(b).words;
    if (const auto* x = std::get_if<Lacked>(&a)) return x->what == std::get<Lacked>(b).what;
    // Whatever no branch above took must be a Fault. An alternative added to Reply needs its own
    // branch before this point, or std::get throws here when a test compares one.
    const Fault& x = std::get<Fault>(a);
    const Fault& y = std::get<Fault>(b);
    return x.code == y.code && x.address == y.address && x.module == y.module;
}

TEST(Protocol, EveryReplyRoundTrips)
{
    const struct {
        const char* label;
        Reply reply;
        // Null where the exact text is not pinned; such a case still has to survive the round
        // trip.
        const char* line;
    } cases[] = {
        {"ready", Ready{version}, nullptr},
        {"fail with a reason", Fail{exitCannotLoad, "Z:\\a b\\x.8bf is not a module"},
         "fail 3 Z:\\a b\\x.8bf is not a module\n"},
        {"fail without one", Fail{exitBadArguments, ""}, "fail 2 \n"},
        {"done", Done{0}, "done 0\n"},
        {"done with an error code", Done{-30100}, "done -30100\n"},
        {"error", Error{"the job does not fit its shared block"}, nullptr},
        {"fault", Fault{0xc0000005u, "0000000180001234", "testfilter.8bf"},
         "fault c0000005 0000000180001234 testfilter.8bf\n"},
        {"fault in a module with spaces", Fault{0xc0000094u, "6A001000", "my filter.8bf"}, nullptr},
        {"settings written", Wrote{{0x00, 0x7f, 0x80, 0xff, 0x0a}}, "wrote 007f80ff0a\n"},
        {"no settings bytes", Wrote{{}}, "wrote \n"},
        {"the filter's words", Said{"The stand-in says no."}, "said The stand-in says no.\n"},
        {"what it lacked", Lacked{"suite \"Stand-in Wish Suite\" version 2"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string line = Line(c.reply);
        if (c.line != nullptr) {
            EXPECT_EQ(line, c.line);
        }
        ASSERT_EQ(line.back(), '\n');
        // The first line end is also the last character, so a message holds exactly one. A reader
        // that splits its input at line ends therefore gets each reply whole.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        const std::optional<Reply> back = ParseReply(line);
        // Stops the test here on a refused line, since the next check dereferences the optional.
        ASSERT_TRUE(back.has_value()) << line;
        EXPECT_TRUE(Same(*back, c.reply)) << line;
    }
}

// Takes the bytes and the have flag separately, so a run can carry settings that are present but
// empty. The commands below use both {} with false and {} with true, and the round trip must keep
// them apart.
mfprotocol::Run RunOf(std::uint64_t bytes, bool dialog, bool parameters, std::vector<std::uint8_t> settings, bool have)
{
    mfprotocol::Run run;
    run.bytes = bytes;
    run.dialog = dialog;
    run.parameters = parameters;
    run.settings = std::move(settings);
    run.haveSettings = have;
    return run;
}

TEST(Protocol, EveryCommandRoundTrips)
{
    std::vector<std::uint8_t> largest(maxSettingsBytes);
    // The cast keeps the low eight bits, so i = 37 gives 259 and stores 3. As 7 is odd, 256
    // entries in a row take 256 different values, which puts every pair of hex digits through the
    // parser.
    for (std::size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<std::uint8_t>(i * 7);
    // The byte counts run from 0 to 2^64 - 1, the largest value a uint64_t holds, so a parser that
    // went through a signed or narrower type would fail here.
    const Command commands[] = {RunOf(0, false, false, {}, false),
                                RunOf(4096, false, false, {}, false),
                                RunOf(18446744073709551615ull, true, false, {}, false),
                                RunOf(8192, false, true, {1, 2, 0xfe}, true),
                                RunOf(8192, true, true, {}, true),
                                RunOf(4096, false, false, largest, true),
                                About{},
                                Quit{}};
    for (const Command& c : commands) {
        const std::string line = Line(c);
        const std::optional<Command> back = ParseCommand(line);
        // Prints only the start of the line, because the largest settings take two hex digits for
        // each byte.
        ASSERT_TRUE(back.has_value()) << line.substr(0, 80);
        EXPECT_EQ(back->index(), c.index());
        // Only a run has fields to compare; for the other commands the matching index is the whole
        // check.
        if (const auto* run = std::get_if<mfprotocol::Run>(&c)) {
            const auto& got = std::get<mfprotocol::Run>(*back);
            EXPECT_EQ(got.bytes, run->bytes);
            EXPECT_EQ(got.dialog, run->dialog);
            EXPECT_EQ(got.parameters, run->parameters);
            EXPECT_EQ(got.haveSettings, run->haveSettings);
            EXPECT_EQ(got.settings, run->settings);
        }
    }
    // Pins the written form: an option that is off leaves no word behind, and those that are on
    // follow in a fixed order, with the settings last.
    EXPECT_EQ(Line(RunOf(4096, false, false, {}, false)), "run 4096\n");
    EXPECT_EQ(Line(RunOf(4096, true, true, {0xab}, true)), "run 4096 dialog parameters settings ab\n");
    // The worker reads lines with their end; a Windows end is fine too.
    EXPECT_TRUE(ParseCommand("about\r\n").has_value());
    // Reading is looser than writing: options may come in another order, and the settings' hex
    // digits end at the next space.
    EXPECT_TRUE(ParseCommand("run 5 settings 00 dialog").has_value());
}

TEST(Protocol, SettingsBeyondTheLimitAreRefusedBothWays)
{
    // One byte over the limit. Line still writes such a message, and it is the parser that refuses
    // it, for commands and replies alike; exactly maxSettingsBytes is still accepted.
    const std::vector<std::uint8_t> tooMany(maxSettingsBytes + 1, 0x5a);
    EXPECT_FALSE(ParseCommand(Line(RunOf(4096, false, false, tooMany, true))).has_value());
    EXPECT_FALSE(ParseReply(Line(Wrote{tooMany})).has_value());
    EXPECT_TRUE(ParseReply(Line(Wrote{std::vector<std::uint8_t>(maxSettingsBytes, 0x5a)})).has_value());
}

TEST(Protocol, LinesThatAreNoMessageAreRefused)
{
    // Covers a keyword that is only a prefix of the word (readyish, wroteab), missing fields,
    // trailing characters after a number, a result beyond 32 bits, and hex that is odd in length,
    // not hex or in upper case.
    for (const char* line :
         {"", "ready", "ready two", "readyish 2", "done", "done 1x", "done 99999999999", "fail", "fail x reason",
          "fault", "fault c0000005", "fault zz 1 m", "hello", "wrote 0", "wrote 0g", "wrote AB", "wroteab"})
        EXPECT_FALSE(ParseReply(line).has_value()) << '"' << line << '"';
    // Numbers must be plain digits, so a sign or an exponent is refused. An option given twice is
    // refused too, as are words left over after a complete command.
    for (const char* line : {"", "run", "run -1", "run 12 34", "run 1e3", "runs 5", "abouts", "quit now",
                             "run 5 dialog dialog", "run 5 settings abc", "run 5 settings AB", "run 5 settings zz",
                             "run 5 settings 00 settings 00", "run 5 dialogs"})
        EXPECT_FALSE(ParseCommand(line).has_value()) << '"' << line << '"';
}

TEST(Protocol, AReasonStaysOnItsLine)
{
    // A plug-in's message may hold line ends; they must not forge a second answer.
    const std::string line = Line(Error{"first\ndone 0\r\nthird"});
    // Each line-end byte becomes one space, so "\r\n" leaves two before "third". The embedded
    // "done 0" is then just part of the reason.
    EXPECT_EQ(line, "error first done 0  third\n");
    EXPECT_TRUE(std::holds_alternative<Error>(*ParseReply(line)));
}

TEST(Protocol, FaultsAndExitCodesInWords)
{
    // This exception code gets a name before its number; the other one below is described by its
    // number alone.
    EXPECT_EQ(Describe(Fault{0xc0000005u, "1234", "x.8bf"}),
              "access violation (exception 0xc0000005) at 1234 in x.8bf");
    EXPECT_EQ(Describe(Fault{0xc0000094u, "1234", "x.8bf"}), "exception 0xc0000094 at 1234 in x.8bf");
    for (int code : {exitBadArguments, exitCannotLoad, exitNoEntryPoint, exitCannotMap, exitOrphaned, exitFault})
        EXPECT_FALSE(ExitMeaning(code).empty()) << code;
    // A code without a known meaning gives an empty text, which a caller can tell from the six
    // above.
    EXPECT_TRUE(ExitMeaning(1).empty());
}

}  // namespace
