// Outputs: save options off the name, links, refusals, temporaries and
// the mode of a replaced file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command/Outputs.h"

using namespace matteforger;

namespace {

TEST(Outputs, SaveOptionsComeOffTheName)
{
    const struct {
        const char *given, *name, *options;
    } cases[] = {
        {"out.jpg[Q=95]", "out.jpg", "Q=95"},
        {"out.png[compression=9,interlace]", "out.png", "compression=9,interlace"},
        {"out.png", "out.png", ""},
        {"[odd].png", "[odd].png", ""},
        {"out.png[]", "out.png", ""},
        {"a[1]/out.tif[compression=lzw]", "a[1]/out.tif", "compression=lzw"},
    };
    for (const auto& c : cases) {
        std::string name, options;
        SplitSaveOptions(c.given, &name, &options);
        EXPECT_EQ(name, c.name) << c.given;
        EXPECT_EQ(options, c.options) << c.given;
    }
}

// A fresh folder of its own for a test.
std::string Scratch()
{
    char name[] = "/tmp/mfunit-XXXXXX";
    return mkdtemp(name) ? name : "";
}

TEST(Outputs, LinksAreFollowedToTheirFile)
{
    namespace fs = std::filesystem;
    const std::string d = Scratch();
    std::ofstream(d + "/real.png") << "x";
    fs::create_directory(d + "/sub");
    fs::create_symlink("../real.png", d + "/sub/up.png");
    fs::create_symlink("sub/up.png", d + "/two.png");
    fs::create_symlink("missing.png", d + "/dangling.png");
    fs::create_symlink("loop-b.png", d + "/loop-a.png");
    fs::create_symlink("loop-a.png", d + "/loop-b.png");
    std::string target, why;
    ASSERT_TRUE(FollowLinks(d + "/two.png", &target, &why)) << why;
    EXPECT_EQ(fs::canonical(target), fs::canonical(d + "/real.png"));
    ASSERT_TRUE(FollowLinks(d + "/new.png", &target, &why));
    EXPECT_EQ(target, d + "/new.png");
    EXPECT_FALSE(FollowLinks(d + "/dangling.png", &target, &why));
    EXPECT_NE(why.find("leads nowhere"), std::string::npos) << why;
    EXPECT_FALSE(FollowLinks(d + "/loop-a.png", &target, &why));
    // A read-only file and a folder are refused; a writable or missing one is not.
    chmod((d + "/real.png").c_str(), 0444);
    EXPECT_NE(ReplaceRefusal(d + "/real.png").find("read-only"), std::string::npos);
    EXPECT_EQ(ReplaceRefusal(d + "/sub"), "it is a folder");
    EXPECT_EQ(ReplaceRefusal(d + "/new.png"), "");
    chmod((d + "/real.png").c_str(), 0600);
    EXPECT_EQ(ReplaceRefusal(d + "/real.png"), "");
    fs::remove_all(d);
}

TEST(Outputs, TemporaryNamesNameTheirOwnerAndOnlyTheirs)
{
    const std::string tag = HostTag();
    EXPECT_EQ(tag.size(), 8u);
    EXPECT_EQ(tag, HostTag());
    const std::string name = TempName(tag, 4242, 7, "png");
    EXPECT_EQ(name, ".matteforger-" + tag + "-4242-7.png");
    EXPECT_EQ(TempOwner(name, tag), 4242);
    EXPECT_EQ(TempOwner(TempName(tag, 1, 0, ""), tag), 1);
    for (const std::string& other : std::vector<std::string>{".matteforger-" + tag + "-4242.png", ".matteforger-" + tag + "--1-0.png",
                                     ".matteforger-" + tag + "-0-0.png", ".matteforger-" + tag + "-12x-0.png",
                                     ".matteforger-" + tag + "-12-x.png", std::string(".matteforger-4242-0-out.png"),
                                     std::string("out.png"), TempName(tag == "00000000" ? "11111111" : "00000000", 5, 0, "png")})
        EXPECT_EQ(TempOwner(other, tag), -1) << other;
}

TEST(Outputs, OnlyTemporariesOfGoneProcessesAreSwept)
{
    const std::string d = Scratch(), tag = HostTag();
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);  // its id now names nobody
    const std::string gone = TempName(tag, child, 0, "png"), mine = TempName(tag, getpid(), 0, "png"),
                      elsewhere = TempName(tag == "00000000" ? "11111111" : "00000000", child, 0, "png");
    for (const std::string& n : {gone, mine, elsewhere, std::string("out.png")}) std::ofstream(d + "/" + n) << "x";
    EXPECT_EQ(SweepTemporaries(d, tag), 1);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(d)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> want = {mine, elsewhere, "out.png"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
    std::filesystem::remove_all(d);
}

TEST(Outputs, AReplacedFilesModeIsKept)
{
    const std::string d = Scratch();
    std::ofstream(d + "/old") << "x";
    std::ofstream(d + "/new") << "y";
    chmod((d + "/old").c_str(), 0640);
    struct stat old;
    ASSERT_EQ(stat((d + "/old").c_str(), &old), 0);
    KeepModeAndOwner(old, d + "/new");
    struct stat now;
    ASSERT_EQ(stat((d + "/new").c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_EQ(now.st_uid, old.st_uid);
    std::filesystem::remove_all(d);
}

}  // namespace
