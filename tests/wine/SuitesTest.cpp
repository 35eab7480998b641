// The stand-in filter (tests/cli/plugins, MF_TEST_FILTER=suites) hosted by
// the host kit as the worker hosts any plug-in: it uses every suite and
// checks the answers inside the DLL, so a wrong answer comes back as its own
// error text. The descriptor it writes is replayed by a new session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hostkit/HostKit.h"
#include "hostkit/HostSuites.h"
#include "hostkit/PluginWin32.h"

namespace {

// Loads the DLL on first use and keeps it for the later tests. Without it there is no plug-in to
// return a reference to, so a failed load ends the whole test program.
hostkit::Plugin& StandIn()
{
    static hostkit::Plugin plugin;
    if (!plugin.Loaded()) {
        std::string error;
        if (!plugin.Load(MF_TEST_FILTER_PATH, "PluginMain", &error)) {
            ADD_FAILURE() << error;
            std::abort();
        }
    }
    return plugin;
}

// Holds its own values, so it can be read after the session that produced it is gone.
struct Outcome {
    host::int16 result;
    std::string report;
    std::vector<std::string> missing;
    std::vector<std::uint8_t> descriptor;
};

// The mode reaches the filter through the environment, so it is set before the session runs. Each
// call has a new session and picture; a descriptor given in play is handed over before Prepare.
Outcome RunStandIn(const char* mode, const std::vector<std::uint8_t>* play = nullptr)
{
    _putenv_s("MF_TEST_FILTER", mode);
    hostkit::Session session(StandIn().Entry());
    if (play != nullptr) session.Suites().PlayDescriptor(*play, false);
    hostkit::Image picture(7, 5, 3, 1);
    hostkit::HostOptions options;
    session.Prepare(&picture, options);
    Outcome run;
    run.result = session.Run();
    run.report = session.Suites().ReportedError(run.result);
    run.missing = session.Suites().Missing();
    run.descriptor = session.Suites().WrittenDescriptor();
    return run;
}

// Gives -1 both when the descriptor cannot be decoded and when it has no such key; with duplicates
// the first item counts.
std::int32_t Count(const std::vector<std::uint8_t>& descriptor)
{
    std::vector<hostkit::DescriptorItem> items;
    if (!hostkit::DecodeDescriptor(descriptor, &items)) return -1;
    for (const hostkit::DescriptorItem& item : items)
        if (item.key == 0x436E7420) return static_cast<std::int32_t>(item.number);  // 'Cnt '
    return -1;
}

TEST(Suites, AFilterFindsEverySuiteAnswering)
{
    const Outcome run = RunStandIn("suites");
    EXPECT_EQ(run.result, host::noErr) << "the filter found: " << run.report;
    // These two requests are expected to go unanswered, and in this order. The assertion on the
    // size guards the indexing below.
    ASSERT_EQ(run.missing.size(), 2u);
    EXPECT_EQ(run.missing[0], "suite \"Stand-in Wish Suite\" version 2");
    EXPECT_EQ(run.missing[1], "channel ports: readPixels");
}

TEST(Suites, TheWrittenDescriptorIsReadByTheNextSession)
{
    const Outcome first = RunStandIn("suites");
    ASSERT_EQ(first.result, host::noErr) << first.report;
    EXPECT_EQ(Count(first.descriptor), 1);
    // Only the descriptor links the two sessions here: a count of 1 goes in and 2 must come out.
    const Outcome second = RunStandIn("suites", &first.descriptor);
    ASSERT_EQ(second.result, host::noErr) << second.report;
    EXPECT_EQ(Count(second.descriptor), 2) << "the second run read 1 from the played descriptor";
}

TEST(Suites, TheFiltersOwnWordsComeBack)
{
    // In this mode the run is meant to fail, and the text must arrive unchanged along with the
    // error code.
    const Outcome run = RunStandIn("report");
    EXPECT_EQ(run.result, host::errReportString);
    EXPECT_EQ(run.report, "The stand-in says no.");
}

}  // namespace
