// Outputs: save options off the name, links, refusals, temporaries and
// the mode of a replaced file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command/ImageFiles.h"
#include "command/Outputs.h"

using namespace matteforger;

namespace {

// Follows an output from the name the user typed to the finished file. Save options are split off,
// links are followed to the real target, and a target that may not be replaced is refused. The
// result is then written without a name and published, while leftover temporaries of ended
// processes are swept. Tests that touch the disk work in a folder from Scratch and remove it at
// their end. What may be followed or changed depends on the effective user, so some checks differ
// for root.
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
    // Brackets count as options only at the very end of the name: [odd].png keeps its own, and
    // a[1]/out.tif[compression=lzw] loses just the last pair.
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
    // mkdtemp overwrites the six X's in place, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/mfunit-XXXXXX";
    return mkdtemp(name) ? name : "";
}

// Option names are matched whole, anywhere in the comma list, with spaces around them ignored and
// Q in either case; a bare name counts as much as one with a value. So " near_lossless " chooses a
// quality, but Qx=1 and effort=6 do not.
TEST(Outputs, WebpIsLosslessUnlessTheOptionsChooseItsQuality)
{
    const struct {
        const char* options;
        bool chooses;
    } cases[] = {{"", false},          {"strip", false},         {"Q=80", true},      {"q=80", true},
                 {"strip,Q=80", true}, {"lossless=false", true}, {"lossless", true},  {" near_lossless ", true},
                 {"alpha_q=50", true}, {"preset=picture", true}, {"effort=6", false}, {"Qx=1", false}};
    for (const auto& c : cases) EXPECT_EQ(ChoosesQuality(c.options), c.chooses) << "'" << c.options << "'";
}

TEST(Outputs, LinksAreFollowedToTheirFile)
{
    namespace fs = std::filesystem;
    const std::string d = Scratch();
    std::ofstream(d + "/real.png") << "x";
    fs::create_directory(d + "/sub");
    // A relative link is read from the folder it lies in: two.png leads to sub/up.png, and from
    // sub the ../real.png leads back to the top folder.
    fs::create_symlink("../real.png", d + "/sub/up.png");
    fs::create_symlink("sub/up.png", d + "/two.png");
    fs::create_symlink("missing.png", d + "/dangling.png");
    // A link may be made before its target exists, which allows a loop of two; following it has to
    // end in a refusal and not run forever.
    fs::create_symlink("loop-b.png", d + "/loop-a.png");
    fs::create_symlink("loop-a.png", d + "/loop-b.png");
    std::string target, why;
    ASSERT_TRUE(FollowLinks(d + "/two.png", &target, &why)) << why;
    // The followed path may still hold steps such as sub/.., so both sides are made canonical
    // before comparing.
    EXPECT_EQ(fs::canonical(target), fs::canonical(d + "/real.png"));
    // A name that does not exist yet is a normal output and comes back as given; only a link to
    // something missing is an error.
    ASSERT_TRUE(FollowLinks(d + "/new.png", &target, &why));
    EXPECT_EQ(target, d + "/new.png");
    EXPECT_FALSE(FollowLinks(d + "/dangling.png", &target, &why));
    EXPECT_NE(why.find("leads nowhere"), std::string::npos) << why;
    EXPECT_FALSE(FollowLinks(d + "/loop-a.png", &target, &why));
    // A read-only file and a folder are refused; a writable or missing one is not.
    chmod((d + "/real.png").c_str(), 0444);
    // This also holds for root, who could write to a 0444 file, so the refusal cannot rest on
    // whether opening it for writing would succeed.
    EXPECT_NE(ReplaceRefusal(d + "/real.png").find("read-only"), std::string::npos);
    EXPECT_EQ(ReplaceRefusal(d + "/sub"), "it is a folder");
    EXPECT_EQ(ReplaceRefusal(d + "/new.png"), "");
    chmod((d + "/real.png").c_str(), 0600);
    EXPECT_EQ(ReplaceRefusal(d + "/real.png"), "");
    fs::remove_all(d);
}

// A name is built as .matteforger-TAG-PID-NUMBER plus a suffix, and TempOwner reads the process id
// back from it, or gives -1 for a name that does not fit exactly.
TEST(Outputs, TemporaryNamesNameTheirOwnerAndOnlyTheirs)
{
    const std::string tag = HostTag();
    EXPECT_EQ(tag.size(), 8u);
    // The tag must be the same on each call, or a later sweep would not know this host's own
    // temporaries.
    EXPECT_EQ(tag, HostTag());
    const std::string name = TempName(tag, 4242, 7, "png");
    EXPECT_EQ(name, ".matteforger-" + tag + "-4242-7.png");
    EXPECT_EQ(TempOwner(name, tag), 4242);
    EXPECT_EQ(TempOwner(TempName(tag, 1, 0, ""), tag), 1);
    // Refused in turn: no number, a negative id, id 0, letters in the id, letters in the number,
    // no tag, an ordinary file, and another host's tag. The last picks whichever of two tags
    // differs from ours.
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
    // _exit skips the exit handlers and buffered output the child inherited from the test program.
    if (child == 0) _exit(0);
    // Until it is waited for, an ended child still holds its id as a zombie and would look alive
    // to kill(pid, 0).
    waitpid(child, nullptr, 0);  // its id now names nobody
    // A process id means something only on its own host, so the same dead id under another tag
    // must stay.
    const std::string gone = TempName(tag, child, 0, "png"), mine = TempName(tag, getpid(), 0, "png"),
                      elsewhere = TempName(tag == "00000000" ? "11111111" : "00000000", child, 0, "png");
    // A gone process's name that another user made is theirs, not ours to remove.
    const std::string theirs = TempName(tag, child, 1, "png");
    for (const std::string& n : {gone, mine, elsewhere, theirs, std::string("out.png")})
        std::ofstream(d + "/" + n) << "x";
    // Only root may give a file away, so the call must succeed for root and fail for others.
    // lchown would change a link itself, and a group of -1 leaves the group alone.
    ASSERT_EQ(lchown((d + "/" + theirs).c_str(), geteuid() + 1, static_cast<gid_t>(-1)) == 0, geteuid() == 0);
    // An O_PATH descriptor marks the folder's place but cannot be read, so listing the folder
    // takes a second open relative to it.
    const int folder = open(d.c_str(), O_PATH | O_DIRECTORY);
    EXPECT_EQ(SweepTemporaries(folder, tag), 1);
    close(folder);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(d)) left.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so both lists are sorted before they are compared.
    std::sort(left.begin(), left.end());
    std::vector<std::string> want = {mine, elsewhere, "out.png"};
    if (geteuid() == 0) want.push_back(theirs);
    else std::filesystem::remove(d + "/" + theirs);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
    std::filesystem::remove_all(d);
}

TEST(Outputs, AReplacedFilesModeIsKept)
{
    const std::string d = Scratch();
    std::ofstream(d + "/old") << "x";
    std::ofstream(d + "/new") << "y";
    // Set by chmod because the mode a new file gets depends on the umask.
    chmod((d + "/old").c_str(), 0640);
    struct stat old;
    ASSERT_EQ(stat((d + "/old").c_str(), &old), 0);
    const int fd = open((d + "/new").c_str(), O_RDWR);
    KeepModeAndOwner(old, fd);
    close(fd);
    struct stat now;
    ASSERT_EQ(stat((d + "/new").c_str(), &now), 0);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_EQ(now.st_uid, old.st_uid);
    std::filesystem::remove_all(d);
}

// Root, for links and files of another owner.
#define NEEDS_ROOT()                                                                \
    if (geteuid() != 0) {                                                           \
        if (std::getenv("CI") != nullptr) FAIL() << "needs root for another owner"; \
        GTEST_SKIP() << "needs root for another owner";                             \
    }

// Who owns a link decides whether it is followed; the rule itself for
// other callers and owners.
TEST(Outputs, OnlyTheCallersLinksAndRootsInRootsFoldersLead)
{
    const uid_t me = geteuid(), other = me + 1;
    EXPECT_TRUE(LinkTrusted(me, other));
    EXPECT_TRUE(LinkTrusted(0, 0));
    // The first argument is the link's owner, the second the folder's. Root's link in another
    // user's folder leads only when the caller is root, as it is then the caller's own.
    EXPECT_EQ(LinkTrusted(0, other), me == 0);
    EXPECT_FALSE(LinkTrusted(other, other));
    EXPECT_FALSE(LinkTrusted(other, me));
}

// Who owns a link and the folder it lies in decides whether it is followed.
TEST(Outputs, ALinkIsFollowedOnlyForItsOwnerOrTheFoldersOwner)
{
    NEEDS_ROOT();
    namespace fs = std::filesystem;
    const uid_t other = 65534;
    const std::string d = Scratch();
    std::ofstream(d + "/real.png") << "x";
    fs::create_directory(d + "/theirs");
    ASSERT_EQ(chown((d + "/theirs").c_str(), other, other), 0);
    // Run as root, so owner 0 is the caller. Owning the folder does not help: user 65534's link is
    // refused even in that user's own folder, while root's link there is followed.
    const struct {
        const char* label;
        std::string link;
        uid_t owner;
        bool followed;
    } cases[] = {
        {"MineInMyFolder", d + "/mine.png", 0, true},
        {"TheirsInMyFolder", d + "/planted.png", other, false},
        {"TheirsInTheirFolder", d + "/theirs/own.png", other, false},
        {"MineInTheirFolder", d + "/theirs/mine.png", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::create_symlink(d + "/real.png", c.link);
        // lchown changes the link; chown would follow it and change real.png instead.
        ASSERT_EQ(lchown(c.link.c_str(), c.owner, c.owner), 0);
        std::string target, why;
        EXPECT_EQ(FollowLinks(c.link, &target, &why), c.followed) << why;
        if (c.followed) EXPECT_EQ(target, d + "/real.png");
        else EXPECT_NE(why.find("belongs to user 65534"), std::string::npos) << why;
    }
    // A folder on the way counts as much as the file's own name.
    fs::create_symlink(d, d + "/theirs/up");
    ASSERT_EQ(lchown((d + "/theirs/up").c_str(), other, other), 0);
    std::string target, why;
    // new.png itself is no link and does not exist, so the refusal can come only from the link
    // "up" before it.
    EXPECT_FALSE(FollowLinks(d + "/theirs/up/new.png", &target, &why));
    fs::remove_all(d);
}

// A result has no name until it is published, and none after it is dropped.
TEST(Outputs, AResultIsUnnamedPrivateAndWholeOrNothing)
{
    const std::string d = Scratch();
    // Dropped comes first because it must leave the folder empty; after a published run out.png
    // would be there and the emptiness check below would fail.
    for (const bool publish : {false, true}) {
        SCOPED_TRACE(publish ? "published" : "dropped");
        OutputPlace place;
        std::string why;
        ASSERT_TRUE(place.Open(d + "/out.png", &why)) << why;
        {
            // The inner block ends this object's life before the folder is listed, so an
            // unpublished result has been dropped by then.
            OutputFile file;
            ASSERT_TRUE(file.Create(place, ".png", &why)) << why;
            ASSERT_EQ(write(file.Descriptor(), "mask", 4), 4);
            struct stat st;
            ASSERT_EQ(fstat(file.Descriptor(), &st), 0);
            // While being written the file is open to its owner alone, whatever the umask; the
            // wider mode comes with publishing.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_TRUE(std::filesystem::is_empty(d));
            if (publish) {
                ASSERT_TRUE(file.Publish(place, &why)) << why;
            }
        }
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(d)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, publish ? std::vector<std::string>{"out.png"} : std::vector<std::string>{});
    }
    // The umask can be read only by setting it, so it is set to 0 and put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat((d + "/out.png").c_str(), &st), 0);
    // The published file has the mode an ordinary new file would get: with a umask of 022, 0666
    // becomes 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
    std::ifstream in(d + "/out.png");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "mask");
    std::filesystem::remove_all(d);
}

}  // namespace
