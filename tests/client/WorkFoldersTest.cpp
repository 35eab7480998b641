// Work folders for the shared files: each named for its owner and process,
// and a killed owner's folder swept by the next run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/WorkerSetup.h"

using namespace matteforger;

namespace {

TEST(WorkFolders, AKilledOwnersFolderIsRemovedALiveOnesIsKept)
{
    char base[] = "/tmp/mf-workfolders-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    setenv("MATTEFORGER_SHM_DIR", base, 1);
    // A process id that is no more: a child that has ended and been reaped.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    const std::string dead = std::string(base) + "/matteforger-gimp-" + std::to_string(child) + "-abc123";
    const std::string other = std::string(base) + "/matteforger-abc123";
    for (const std::string& f : {dead, other}) ASSERT_EQ(mkdir(f.c_str(), 0700), 0);
    std::ofstream(dead + "/shared-0") << "pixels";
    std::string error;
    const std::string mine = MakeWorkFolder(&error, "gimp");
    ASSERT_FALSE(mine.empty()) << error;
    EXPECT_EQ(mine.rfind(std::string(base) + "/matteforger-gimp-" + std::to_string(getpid()) + "-", 0), 0u) << mine;

    // At least ours: the sweep also clears killed runs' folders elsewhere on
    // the machine (a GIMP test running beside this one leaves such a folder).
    EXPECT_GE(RemoveStaleWorkFolders("gimp"), 1);
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_TRUE(std::filesystem::exists(mine));   // this process is alive
    EXPECT_TRUE(std::filesystem::exists(other));  // not the owner's
    unsetenv("MATTEFORGER_SHM_DIR");
    std::filesystem::remove_all(base);
}

}  // namespace
