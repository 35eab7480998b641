// Where each front end finds the worker and the default plug-in from its
// own place, and that place itself.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/InstallLayout.h"
#include "client/PeMachine.h"

using namespace matteforger;

namespace {

// The prefix is the front end's path with its level count stripped: the command loses its file
// name and bin, while the GIMP plug-in climbs from lib/gimp/2.0/plug-ins/matteforger to reach the
// same /usr. The paths are made up, so the climb has to work on the text alone. /bin/matteforger
// covers the root, where the prefix is "/" itself and not an empty path.
TEST(InstallLayout, EachFrontEndFindsTheWindowsSideOfItsPrefix)
{
    struct Case {
        const char* executable;
        int levels;
        const char* prefix;
    } cases[] = {
        {"/usr/bin/matteforger", commandLevels, "/usr"},
        {"/opt/mf/bin/matteforger", commandLevels, "/opt/mf"},
        {"/home/u/build/bin/matteforger", commandLevels, "/home/u/build"},
        {"/usr/lib/gimp/2.0/plug-ins/matteforger/matteforger", gimpLevels, "/usr"},
        {"/bin/matteforger", commandLevels, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executable);
        const std::filesystem::path prefix = PrefixAbove(c.executable, c.levels);
        EXPECT_EQ(prefix, std::filesystem::path(c.prefix));
        const std::filesystem::path side = prefix / "lib/matteforger";
        EXPECT_EQ(WindowsSideFolder(prefix), side);
        EXPECT_EQ(WorkerExecutable(prefix, PeMachine::x86), side / "win32/mfworker.exe");
        EXPECT_EQ(WorkerExecutable(prefix, PeMachine::x64), side / "win64/mfworker.exe");
        EXPECT_EQ(DefaultPlugin(prefix), side / "win64/Matteforger.8bf");
    }
}

TEST(InstallLayout, OwnExecutableIsThisProgramWithLinksResolved)
{
    // Comparing the path with its own canonical form shows that no link is left in it; the prefix
    // climb counts levels, so an unresolved link would lead it to another folder. The file name is
    // that of this test program, so renaming the build target breaks the check.
    const std::filesystem::path self = OwnExecutable();
    EXPECT_TRUE(self.is_absolute()) << self;
    EXPECT_EQ(self.filename(), "client_tests");
    EXPECT_EQ(self, std::filesystem::canonical(self));
    EXPECT_TRUE(std::filesystem::is_regular_file(self)) << self;
}

}  // namespace
