// The Wine prefix of our own: where it lives, the environment a worker gets,
// the prefix's copies of Wine's libraries turned into links, and its folders
// as another user may have left them (the set-up refuses each before it runs
// anything, and names what to do).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "client/WinePrefix.h"

namespace matteforger {
namespace {

namespace fs = std::filesystem;

// Another account's uid: tests run as root here, and nobody owns nothing.
constexpr uid_t otherUser = 65534;

struct PlantCase {
    const char* label;
    std::function<void(const fs::path& prefix)> plant;
    std::string message;  // empty: the set-up goes on (and, here, is found done)
};

TEST(WinePrefix, FoldersAndLockOfSomeoneElseAreRefused)
{
    const fs::path root = fs::temp_directory_path() / ("mf-prefix-test-" + std::to_string(getpid()));
    const fs::path target = root / "target";
    auto ready = [](const fs::path& prefix) {
        fs::create_directories(prefix);
        chmod(prefix.c_str(), 0700);
        std::ofstream(prefix / ".matteforger-ready") << "1\n";
    };
    const PlantCase cases[] = {
        {"OwnAndReady", ready, ""},
        {"ForeignPrefix",
         [&](const fs::path& p) {
             ready(p);
             ASSERT_EQ(chown(p.c_str(), otherUser, otherUser), 0);
         },
         "belongs to another user (uid 65534); remove it (rm -rf "},
        {"PrefixOthersMayWrite",
         [&](const fs::path& p) {
             ready(p);
             chmod(p.c_str(), 0777);
         },
         "others may write to it; remove it"},
        {"ForeignReadyMark",
         [&](const fs::path& p) {
             ready(p);
             ASSERT_EQ(chown((p / ".matteforger-ready").c_str(), otherUser, otherUser), 0);
             fs::create_symlink(target, p.parent_path() / "wine.lock");
         },
         "wine.lock: it is a symbolic link; remove it"},
        {"LinkedLock",
         [&](const fs::path& p) {
             fs::create_directories(p.parent_path());
             fs::create_symlink(target, p.parent_path() / "wine.lock");
         },
         "wine.lock: it is a symbolic link; remove it"},
        {"ForeignLock",
         [&](const fs::path& p) {
             fs::create_directories(p.parent_path());
             std::ofstream(p.parent_path() / "wine.lock");
             ASSERT_EQ(chown((p.parent_path() / "wine.lock").c_str(), otherUser, otherUser), 0);
         },
         "wine.lock: it belongs to another user (uid 65534); remove it"},
        {"ForeignCacheFolder",
         [&](const fs::path& p) {
             ready(p);
             ASSERT_EQ(chown(p.parent_path().c_str(), otherUser, otherUser), 0);
         },
         "cannot use the cache folder"},
        {"CacheFolderALinkOfSomeoneElse",
         [&](const fs::path& p) {
             const fs::path elsewhere = p.parent_path().parent_path() / "elsewhere";
             ready(elsewhere / "wine");
             fs::create_symlink(elsewhere, p.parent_path());
             ASSERT_EQ(lchown(p.parent_path().c_str(), otherUser, otherUser), 0);
         },
         "it is a link of another user's or not a folder"},
    };
    for (const PlantCase& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(root);
        fs::create_directories(root);
        const fs::path prefix = root / "cache" / "matteforger" / "wine";
        c.plant(prefix);
        std::string error;
        // A loader that cannot start: nothing here may get as far as wineboot.
        const bool ok = SetUpOwnPrefix(prefix, "/nonexistent/wine", {}, &error);
        EXPECT_EQ(ok, c.message.empty()) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "made through a planted link";
    }
    fs::remove_all(root);
}

TEST(WinePrefix, ANewPrefixIsTheUsersAlone)
{
    // The first set-up makes the folders 0700 before Wine would make them
    // with the umask's mode. Its wineboot is pointed at a prefix that is not
    // ours, which Wine refuses at once: it fails here, with the reason.
    const fs::path root = fs::temp_directory_path() / ("mf-prefix-new-" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path prefix = root / "cache" / "matteforger" / "wine", refused = root / "refused";
    fs::create_directories(refused);
    ASSERT_EQ(chown(refused.c_str(), otherUser, otherUser), 0);
    const mode_t mask = umask(0);
    std::string error;
    EXPECT_FALSE(SetUpOwnPrefix(prefix, "/nonexistent/wine", {"WINEPREFIX=" + refused.string(), "HOME=" + root.string()},
                                &error));
    umask(mask);
    EXPECT_NE(error.find("cannot set Wine up in"), std::string::npos) << error;
    for (const fs::path& folder : {prefix.parent_path(), prefix}) {
        struct stat st;
        ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
    struct stat lock;
    ASSERT_EQ(lstat((prefix.parent_path() / "wine.lock").c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 07777, 0600u);
    EXPECT_FALSE(fs::exists(prefix / ".matteforger-ready"));
    fs::remove_all(root);
}

TEST(WinePrefix, OwnPrefixInTheCacheFolderNeverTheUsersWine)
{
    struct Case {
        const char* xdg;
        const char* home;
        const char* want;
    };
    const Case cases[] = {
        {nullptr, "/home/ann", "/home/ann/.cache/matteforger/wine"},
        {"/var/cache/ann", "/home/ann", "/var/cache/ann/matteforger/wine"},
        {"", "/home/ann", "/home/ann/.cache/matteforger/wine"},
        {"relative/cache", "/home/ann", "/home/ann/.cache/matteforger/wine"},  // only absolute ones count
        {"/c", nullptr, "/c/matteforger/wine"},
        {nullptr, nullptr, ""},
        {nullptr, "home", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OwnWinePrefix(c.xdg, c.home).string(), c.want) << (c.xdg ? c.xdg : "(unset)") << " "
                                                                 << (c.home ? c.home : "(unset)");
}

TEST(WinePrefix, EnvironmentKeepsTheUsersChoicesDropsTmpdirAndAddsQuietDefaults)
{
    const std::vector<std::string> own = WineEnvironment(
        {"PATH=/usr/bin", "TMPDIR=/tmp/ann", "WINEPREFIX=/old", "WINEDEBUG=+seh"}, "/c/matteforger/wine");
    const std::vector<std::string> wantOwn = {"PATH=/usr/bin", "WINEDEBUG=+seh",
                                              "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d",
                                              "WINEPREFIX=/c/matteforger/wine"};
    EXPECT_EQ(own, wantOwn);
    // A prefix the user named stays; so do the user's overrides.
    // TMPDIR goes, even empty: Wine 10 aborts with it set.
    const std::vector<std::string> given = WineEnvironment({"WINEPREFIX=/mine", "TMPDIR=", "WINEDLLOVERRIDES=x=n"}, "");
    const std::vector<std::string> wantGiven = {"WINEPREFIX=/mine", "WINEDLLOVERRIDES=x=n", "WINEDEBUG=-all"};
    EXPECT_EQ(given, wantGiven);
}

TEST(WinePrefix, OnlyTrueCopiesBecomeLinks)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("mf-link-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path lib64 = root / "lib64", lib32 = root / "lib32", drive = root / "drive_c";
    for (const fs::path& f : {lib64, lib32, drive / "windows" / "system32" / "drivers", drive / "windows" / "syswow64"})
        fs::create_directories(f);
    auto write = [](const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; };
    write(lib64 / "kernel32.dll", "sixty-four");
    write(lib32 / "kernel32.dll", "thirty-two");
    write(lib64 / "mountmgr.sys", "driver");
    write(lib64 / "edited.dll", "original");
    write(drive / "windows" / "system32" / "kernel32.dll", "sixty-four");
    write(drive / "windows" / "syswow64" / "kernel32.dll", "thirty-two");        // same name, the other source
    write(drive / "windows" / "system32" / "drivers" / "mountmgr.sys", "driver");  // in a subfolder
    write(drive / "windows" / "system32" / "edited.dll", "origina!");             // same size, other bytes
    write(drive / "windows" / "system32" / "own.dll", "sixty-four");              // no such name in a source
    EXPECT_EQ(LinkCopiesOf(drive, {lib64, lib32}), 10u + 10u + 6u);
    struct Want {
        fs::path file;
        fs::path target;  // empty: stays a file of its own
    };
    const Want wants[] = {
        {drive / "windows" / "system32" / "kernel32.dll", lib64 / "kernel32.dll"},
        {drive / "windows" / "syswow64" / "kernel32.dll", lib32 / "kernel32.dll"},
        {drive / "windows" / "system32" / "drivers" / "mountmgr.sys", lib64 / "mountmgr.sys"},
        {drive / "windows" / "system32" / "edited.dll", ""},
        {drive / "windows" / "system32" / "own.dll", ""},
    };
    for (const Want& w : wants) {
        EXPECT_EQ(fs::is_symlink(w.file), !w.target.empty()) << w.file;
        if (!w.target.empty()) {
            EXPECT_EQ(fs::read_symlink(w.file), w.target) << w.file;
        }
    }
    EXPECT_EQ(LinkCopiesOf(drive, {lib64, lib32}), 0u);  // links are left alone
    fs::remove_all(root);
}

}  // namespace
}  // namespace matteforger
