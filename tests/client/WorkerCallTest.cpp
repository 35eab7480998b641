// One call's set-up: the plug-in reaches the worker through a link, or as a
// private copy made only from a file and folders no one else may write.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "client/WorkerCall.h"
#include "tests/common/TrustedScratch.h"

using namespace matteforger;

namespace {

// The tests run WorkerCall::Prepare on one plug-in placed in two folders, one writable by its
// owner alone and one open to all, and look at what ends up in the call's work folder. The fixture
// builds both folders in a scratch place and points MATTEFORGER_SHM_DIR at a third, so whatever
// Prepare makes can be found and cleared. Bytes reads whole files to compare a copy with its
// source.
std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class WorkerCallTest : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        // Not under /tmp: a folder anyone may write makes every file below it untrusted.
        const std::filesystem::path trusted = testing_support::TrustedScratchBase();
        ASSERT_FALSE(trusted.empty()) << "no folder here whose every parent is trusted";
        // mkdtemp writes the final name over the X's, so it needs a string it may change.
        std::string base = (trusted / "mf-workercall-XXXXXX").string();
        ASSERT_NE(mkdtemp(base.data()), nullptr);
        work_ = base;
        // mkdtemp makes the folder with mode 0700; this opens it for reading without letting
        // others write.
        chmod(work_.c_str(), 0755);
        setenv("MATTEFORGER_SHM_DIR", (work_ + "/shm").c_str(), 1);
        std::filesystem::create_directory(work_ + "/shm");
        for (const char* folder : {"/plain", "/open"}) std::filesystem::create_directory(work_ + folder);
        // The modes are set separately because the umask trims those of a new folder: with 022,
        // the open one would lose the write bits it is here for.
        chmod((work_ + "/plain").c_str(), 0755);
        chmod((work_ + "/open").c_str(), 0777);
        for (const char* folder : {"/plain", "/open"})
            std::filesystem::copy_file(MF_PLUGIN64, work_ + folder + "/Filter.8bf");
    }
    void TearDown() override
    {
        unsetenv("MATTEFORGER_SHM_DIR");
        std::filesystem::remove_all(work_);
    }
    std::string work_;
};

TEST_F(WorkerCallTest, APrivateCopyOfATrustedFileALinkOtherwise)
{
    // Declared outside the block so that the path can still be checked once the call has been
    // destroyed.
    std::string folder;
    {
        WorkerCall call;
        std::string error;
        ASSERT_EQ(call.Prepare(work_ + "/plain/Filter.8bf", MF_PREFIX, "test", &error, WorkerCall::Source::trustedCopy),
                  WorkerCall::Problem::none)
            << error;
        const WorkerSetup& setup = call.Setup();
        folder = setup.folder;
        struct stat st;
        ASSERT_EQ(lstat(setup.plugin.c_str(), &st), 0) << setup.plugin;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "a copy, not a link";
        // The copy can be read and written by its owner alone, whatever the mode of the source.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(setup.plugin, setup.folder + "/Filter.8bf");
        EXPECT_EQ(Bytes(setup.plugin), Bytes(MF_PLUGIN64));
        EXPECT_FALSE(setup.pluginIdentity.empty());
        EXPECT_EQ(setup.pluginName, work_ + "/plain/Filter.8bf");
    }
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the copy and its folder go with the call";

    // Without trustedCopy the file in the open folder is accepted, since nothing is copied: the
    // worker gets a link, and pluginIdentity stays empty.
    WorkerCall linked;
    std::string error;
    ASSERT_EQ(linked.Prepare(work_ + "/open/Filter.8bf", MF_PREFIX, "test", &error), WorkerCall::Problem::none)
        << error;
    EXPECT_TRUE(std::filesystem::is_symlink(linked.Setup().plugin));
    EXPECT_TRUE(linked.Setup().pluginIdentity.empty());
}

TEST_F(WorkerCallTest, AFileOthersMayReplaceIsNotCopied)
{
    WorkerCall call;
    std::string error;
    EXPECT_EQ(call.Prepare(work_ + "/open/Filter.8bf", MF_PREFIX, "test", &error, WorkerCall::Source::trustedCopy),
              WorkerCall::Problem::plugin);
    // The message has to name the folder that caused the refusal, so the user knows which one to
    // look at.
    EXPECT_NE(error.find(work_ + "/open"), std::string::npos) << error;
    // The call is still alive here, so its destructor can't have hidden a leftover copy. With the
    // error code, a folder that can't be listed counts as empty instead of throwing.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(work_ + "/shm", ignored))
        for (const auto& inside : std::filesystem::directory_iterator(entry.path(), ignored))
            ADD_FAILURE() << "left in the work folder: " << inside.path();
}

}  // namespace
