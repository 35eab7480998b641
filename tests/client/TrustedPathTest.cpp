// Which plug-in files and folders may be run from, and the copy that runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "client/TrustedPath.h"
#include "tests/common/TrustedScratch.h"

namespace matteforger {
namespace {

namespace fs = std::filesystem;

constexpr uid_t otherUser = 65534;  // tests run as root; nobody stands in for another account

// A scratch tree where every folder up to / is trusted (TrustedScratch.h),
// never under /tmp, which anyone may write to.
struct Tree {
    // The process id keeps test programs running side by side apart. Within one process every Tree
    // has the same path, so only one may exist at a time.
    fs::path root = testing_support::TrustedScratchBase() / ("mf-trust-" + std::to_string(getpid()));
    // Members are initialised in the order they are declared, so root must stay before plugins,
    // and plugins before file.
    fs::path plugins = root / "plugins", file = plugins / "filter.8bf";
    Tree()
    {
        // Clears what an interrupted run with the same process id may have left.
        fs::remove_all(root);
        fs::create_directories(plugins);
        std::ofstream(file) << "MZ a plug-in";
        // Sets the mode outright, since a newly created file's mode depends on the umask and the
        // cases rely on only the owner being able to write.
        chmod(file.c_str(), 0644);
    }
    ~Tree() { fs::remove_all(root); }
};

struct TrustCase {
    const char* label;
    // Runs on a fresh tree and changes just what its case is about, so that a refusal can come
    // from nothing else.
    std::function<std::string(const Tree&)> plant;  // returns the path to check
    PathKind kind;
    uid_t user;
    std::string refusal;  // part of the reason; empty: trusted
};

TEST(TrustedPath, OwnersModesAndLinksUpToTheRoot)
{
    auto file = [](const Tree& t) { return t.file.string(); };
    const TrustCase cases[] = {
        {"OwnFile", file, PathKind::file, 0, ""},
        {"OwnFolder", [](const Tree& t) { return t.plugins.string(); }, PathKind::folder, 0, ""},
        {"RootsFileForAUser", file, PathKind::file, otherUser, ""},
        {"UsersOwnFile",
         [](const Tree& t) {
             // EXPECT rather than ASSERT: a failed ASSERT returns without a value, which does not
             // compile in a lambda that returns a string.
             EXPECT_EQ(chown(t.file.c_str(), otherUser, otherUser), 0);
             return t.file.string();
         },
         PathKind::file, otherUser, ""},
        {"AnotherUsersFile",
         [](const Tree& t) {
             EXPECT_EQ(chown(t.file.c_str(), otherUser, otherUser), 0);
             return t.file.string();
         },
         PathKind::file, 0, "filter.8bf belongs to uid 65534"},
        {"GroupMayWriteTheFile",
         [](const Tree& t) {
             chmod(t.file.c_str(), 0664);
             return t.file.string();
         },
         PathKind::file, 0, "filter.8bf may be written by its group"},
        {"AnyoneMayWriteTheFolder",
         [](const Tree& t) {
             // The file itself keeps mode 0644. The folder alone is enough for a refusal, because
             // whoever may write to a folder can replace the files in it.
             chmod(t.plugins.c_str(), 0777);
             return t.file.string();
         },
         PathKind::file, 0, "/plugins may be written by anyone"},
        {"AnotherUsersFolderAbove",
         [](const Tree& t) {
             // Only the top folder changes hands; plugins and the file stay root's, so the check
             // has to climb past the direct parent.
             EXPECT_EQ(chown(t.root.c_str(), otherUser, otherUser), 0);
             return t.file.string();
         },
         PathKind::file, 0, "belongs to uid 65534"},
        {"UnderTmp",
         [](const Tree&) {
             // The one planted file outside the tree, so Tree's destructor does not remove it; the
             // loop below does.
             const fs::path tmp = fs::path("/tmp") / ("trust-" + std::to_string(getpid()) + ".8bf");
             std::ofstream(tmp) << "MZ";
             return tmp.string();
         },
         PathKind::file, 0, "the folder /tmp may be written by anyone"},
        {"RootsLinkToATrustedFile",
         [](const Tree& t) {
             fs::create_symlink("filter.8bf", t.plugins / "link.8bf");
             return (t.plugins / "link.8bf").string();
         },
         PathKind::file, 0, ""},
        {"RelativeLinkThroughParent",
         [](const Tree& t) {
             fs::create_directories(t.root / "other");
             // The target is relative to the link's own folder: from other, ".." leads to the root
             // of the tree and then down into plugins.
             fs::create_symlink("../plugins/./filter.8bf", t.root / "other" / "up.8bf");
             return (t.root / "other" / "up.8bf").string();
         },
         PathKind::file, 0, ""},
        {"AnotherUsersLink",
         [](const Tree& t) {
             fs::create_symlink(t.file, t.plugins / "link.8bf");
             // lchown changes the link itself, where chown would follow it and give away the file
             // instead.
             EXPECT_EQ(lchown((t.plugins / "link.8bf").c_str(), otherUser, otherUser), 0);
             return (t.plugins / "link.8bf").string();
         },
         PathKind::file, 0, "link.8bf is a link of uid 65534's"},
        {"LinkIntoAFolderAnyoneMayWrite",
         [](const Tree& t) {
             fs::create_directories(t.root / "open");
             chmod((t.root / "open").c_str(), 0777);
             std::ofstream(t.root / "open" / "x.8bf") << "MZ";
             // The link and its folder both pass; the refusal has to come from the folder the link
             // leads to.
             fs::create_symlink(t.root / "open" / "x.8bf", t.plugins / "link.8bf");
             return (t.plugins / "link.8bf").string();
         },
         PathKind::file, 0, "/open may be written by anyone"},
        {"LinkedFolderOnTheWay",
         [](const Tree& t) {
             // Here the link is a folder in the middle of the path, not its last part.
             fs::create_directory_symlink(t.plugins, t.root / "alias");
             return (t.root / "alias" / "filter.8bf").string();
         },
         PathKind::file, 0, ""},
        {"FolderWhereAFileIsWanted", [](const Tree& t) { return t.plugins.string(); }, PathKind::file, 0,
         "plugins is not a plain file"},
        {"FileWhereAFolderIsWanted", file, PathKind::folder, 0, "filter.8bf: not a folder"},
        {"Fifo",
         [](const Tree& t) {
             // Opening a pipe for reading normally waits for a writer, so a check that did so
             // before looking at the type would hang here.
             EXPECT_EQ(mkfifo((t.plugins / "pipe.8bf").c_str(), 0644), 0);
             return (t.plugins / "pipe.8bf").string();
         },
         PathKind::file, 0, "pipe.8bf is not a plain file"},
        {"Missing", [](const Tree& t) { return (t.plugins / "gone.8bf").string(); }, PathKind::file, 0,
         "gone.8bf: no such file or folder"},
        {"LinkLoop",
         [](const Tree& t) {
             // Each link names the other, so following them never reaches a file and the check
             // must give up by itself.
             fs::create_symlink("b.8bf", t.plugins / "a.8bf");
             fs::create_symlink("a.8bf", t.plugins / "b.8bf");
             return (t.plugins / "a.8bf").string();
         },
         PathKind::file, 0, "too many links"},
    };
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Built anew for each case, since the plants change owners and modes that the next case
        // must not inherit.
        const Tree tree;
        const std::string path = c.plant(tree);
        const std::string why = UntrustedReason(path, c.kind, c.user);
        // Needs a branch of its own: find("") succeeds on any string, so an expected success would
        // pass with any refusal.
        if (c.refusal.empty()) {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
        }
        if (std::string(c.label) == "UnderTmp") fs::remove(path);
    }
}

TEST(TrustedPath, RelativeNamesAreCheckedFromTheRoot)
{
    const Tree tree;
    const fs::path before = fs::current_path();
    // The current folder belongs to the whole process. It is put back at the end, before the tree
    // is removed.
    fs::current_path(tree.plugins);
    EXPECT_EQ(UntrustedReason("filter.8bf", PathKind::file, 0), "");
    chmod(tree.root.c_str(), 0777);  // a folder above the current one
    EXPECT_NE(UntrustedReason("./filter.8bf", PathKind::file, 0).find(tree.root.string() + " may be written by anyone"),
              std::string::npos);
    fs::current_path(before);
}

TEST(TrustedPath, TheCopyIsTheCheckedFileAndNothingElse)
{
    const Tree tree;
    const fs::path own = tree.root / "own";
    fs::create_directories(own);
    // The copy is made by name inside this open folder, so the calls below pass a bare file name
    // and not a path.
    const int folder = open(own.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::string bytes(200000, '\0');
    // The pattern repeats every 251 bytes, a prime, so it never lines up with blocks of a
    // power-of-two size. A block that was skipped, doubled or swapped with its neighbour would
    // change the contents.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    // Replaces the contents but keeps the mode, so the file still passes the check.
    std::ofstream(tree.file, std::ios::binary) << bytes;
    auto read = [](const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };

    std::string why;
    ASSERT_TRUE(CopyTrustedPlugin(tree.file.string(), 0, folder, "run.8bf", &why)) << why;
    EXPECT_EQ(read(own / "run.8bf"), bytes);
    struct stat st;
    ASSERT_EQ(stat((own / "run.8bf").c_str(), &st), 0);
    // The mask drops the file type bits. The copy is 0600 although its source is 0644, so the mode
    // is set and not carried over.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // The name is taken: never replaced, nor written through a link planted there.
    EXPECT_FALSE(CopyTrustedPlugin(tree.file.string(), 0, folder, "run.8bf", &why));
    // The link's target does not exist, so an open that followed the link would create it; the
    // check that target is still missing catches that.
    fs::create_symlink(tree.root / "target", own / "planted.8bf");
    EXPECT_FALSE(CopyTrustedPlugin(tree.file.string(), 0, folder, "planted.8bf", &why));
    EXPECT_FALSE(fs::exists(tree.root / "target"));

    // A refused file leaves no copy.
    chmod(tree.file.c_str(), 0666);
    EXPECT_FALSE(CopyTrustedPlugin(tree.file.string(), 0, folder, "refused.8bf", &why));
    EXPECT_NE(why.find("may be written by anyone"), std::string::npos) << why;
    EXPECT_FALSE(fs::exists(own / "refused.8bf"));
    close(folder);
}

}  // namespace
}  // namespace matteforger
