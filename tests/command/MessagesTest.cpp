// The command's words for a failed save and for a worker that would not
// start: the one fix that applies, never the library's chain or a
// temporary's name.
#include <gtest/gtest.h>

#include <string>

#include "command/ImageMessages.h"

namespace matteforger {
namespace {

// Runs raw failure texts through ExplainSave and ExplainWorkerStart and checks the words a user
// would see. Save errors go in as several lines holding a temporary's path, and one line with a
// cause must come out. Worker errors come back unchanged unless the message and both flags
// together point to wine32, so those are compared whole.
TEST(ExplainSave, EachCauseGetsItsFixAndNoTemporaryName)
{
    const std::string temp = "/out/.matteforger-host-123-0.png";
    const struct {
        std::string raw, says;
    } cases[] = {
        {"unable to write to \"" + temp + "\"\nwbuffer_write: write failed\nNo space left on device",
         "the disk is full"},
        {"unable to open \"" + temp + "\" for writing\nunix error: Permission denied",
         "no permission to write in /out"},
        {"unable to open \"" + temp + "\" for writing\nunix error: Read-only file system",
         "/out is on a read-only disk"},
        {"vips2png: write failed\nFile too large", "size limit"},
        {"vips2png: libpng write error\n" + temp, "could not save it (-v says why)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const std::string words = ExplainSave(c.raw, "/out");
        // Only part of the text is matched, so the wording around the cause may change without
        // breaking the case.
        EXPECT_NE(words.find(c.says), std::string::npos) << words;
        EXPECT_EQ(words.find(".matteforger-"), std::string::npos) << words;
        EXPECT_EQ(words.find('\n'), std::string::npos) << words;
    }
}

TEST(ExplainWorkerStart, NamesWine32OnlyForA32BitPluginWithoutIt)
{
    const std::string ended = "the worker ended before it was ready (exit code 0)";
    // The hint needs both flags and this very kind of message: with either flag off, or with a
    // message about the worker's version, the text comes back exactly as it went in.
    EXPECT_NE(ExplainWorkerStart(ended, true, true).find("install wine32"), std::string::npos);
    EXPECT_EQ(ExplainWorkerStart(ended, true, false), ended);
    EXPECT_EQ(ExplainWorkerStart(ended, false, true), ended);
    EXPECT_EQ(ExplainWorkerStart("its worker speaks version 3", true, true), "its worker speaks version 3");
}

}  // namespace
}  // namespace matteforger
