// What matteforger may replace and how it writes, what it says, and the
// memory it holds: outputs that are inputs, read-only, linked or long;
// temporaries of a killed run; standard output's format; pages; a worker
// that died while it waited; shared memory taken as pixels arrive, given
// back, and held within the batch's share.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "Runner.h"

using cli::Pixels;

namespace {

std::vector<std::string> Temporaries(const std::string& folder)
{
    std::vector<std::string> found;
    for (const std::string& n : cli::List(folder))
        if (n.rfind(".matteforger-", 0) == 0) found.push_back(n);
    return found;
}

// A picture whose mask differs from it, so a replaced file shows.
void Picture(const std::string& path, int width = 32, int height = 10)
{
    cli::Save(cli::Ramp(4, 8, width, height), path);
}

// A noisy picture: slow enough to read and write that a test can act in between.
void BigPicture(const std::string& path, int side)
{
    vips::VImage noise = vips::VImage::gaussnoise(side, side, vips::VImage::option()->set("sigma", 80.0));
    noise = noise.bandjoin(noise.rot90()).bandjoin(noise.flip(VIPS_DIRECTION_HORIZONTAL)).bandjoin(noise.rot270());
    noise.cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .write_to_file(path.c_str());
}

void WaitFor(const std::function<bool()>& done, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Bytes of memory the shared files under `folder` hold now, and in the
// busiest one. They lose their names as soon as they are made, so they are
// found through the command's own descriptors.
struct SharedUse {
    std::uint64_t total = 0, largest = 0;
};
SharedUse SharedNow(const std::string& folder, pid_t command)
{
    SharedUse use;
    std::set<std::pair<dev_t, ino_t>> seen;
    const std::string fds = "/proc/" + std::to_string(command) + "/fd";
    for (const std::string& fd : cli::List(fds)) {
        char target[4096];
        const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string name(target, static_cast<std::size_t>(n));
        const std::size_t slash = name.rfind('/');
        if (name.rfind(folder + "/", 0) != 0 || slash == std::string::npos || name.compare(slash + 1, 6, "shared") != 0)
            continue;
        struct stat st;
        if (stat((fds + "/" + fd).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            !seen.insert({st.st_dev, st.st_ino}).second)
            continue;
        const std::uint64_t bytes = static_cast<std::uint64_t>(st.st_blocks) * 512;
        use.total += bytes;
        use.largest = std::max(use.largest, bytes);
    }
    return use;
}

// Not yet ended (an ended child stays waitable for cli::Wait).
bool Running(pid_t pid)
{
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

std::vector<pid_t> Children(pid_t parent)
{
    std::vector<pid_t> children;
    for (const std::string& entry : cli::List("/proc")) {
        if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = cli::ReadAll("/proc/" + entry + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            children.push_back(static_cast<pid_t>(std::stol(entry)));
    }
    return children;
}

// ---- What an output may replace ------------------------------------------------------------

TEST(Outputs, NothingIsReplacedBySurprise)
{
    const std::string folder = cli::Folder();
    const std::string a = folder + "/a.png", b = folder + "/b.png", ro = folder + "/ro.png";
    Picture(a);
    Picture(b);
    Picture(ro);
    ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
    ASSERT_EQ(symlink("a.png", (folder + "/link-to-a.png").c_str()), 0);
    const std::string original = cli::ReadAll(a), readOnly = cli::ReadAll(ro);
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int code;
        std::string message;
    } cases[] = {
        {"OntoItsInput",
         {a, "-o", a},
         2,
         a + " is one of the inputs and would be replaced by its mask; give --in-place"},
        {"ThroughALinkOntoItsInput", {a, "-o", folder + "/link-to-a.png"}, 2, "is one of the inputs"},
        {"OutDirOntoTheInputsFolder", {a, b, "--out-dir", folder}, 2, "is one of the inputs"},
        {"PatternOntoTheInputs", {a, b, "-o", "%d/%s.png"}, 2, a + " is one of the inputs"},
        {"ReadOnlyOutput", {a, "-o", ro}, 6, "cannot write " + ro + ": it is read-only"},
        {"DanglingLink",
         {a, "-o", folder + "/dangling.png"},
         6,
         "not writing through a symbolic link that leads nowhere"},
    };
    ASSERT_EQ(symlink("nowhere/x.png", (folder + "/dangling.png").c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const cli::Outcome run = cli::Run(c.args);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_TRUE(cli::Has(run.err, c.message)) << run.err;
        EXPECT_EQ(cli::ReadAll(a), original);
        EXPECT_EQ(cli::ReadAll(ro), readOnly);
        EXPECT_TRUE(Temporaries(folder).empty());
    }
    // In a batch the read-only output is that picture's failure alone.
    const std::string out = folder + "/out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    cli::WriteAll(out + "/b.png", "kept");
    ASSERT_EQ(chmod((out + "/b.png").c_str(), 0444), 0);
    const cli::Outcome batch = cli::Run({a, b, "--out-dir", out, "-j", "1"});
    EXPECT_EQ(batch.code, 6) << batch.err;
    EXPECT_TRUE(cli::Has(batch.err, "cannot write " + out + "/b.png: it is read-only")) << batch.err;
    EXPECT_EQ(cli::ReadAll(out + "/b.png"), "kept");
    EXPECT_TRUE(cli::Exists(out + "/a.png"));
    // Asked for, the input becomes its mask.
    const cli::Outcome inPlace = cli::Run({a, "-o", a, "--in-place"});
    ASSERT_EQ(inPlace.code, 0) << inPlace.err;
    EXPECT_EQ(cli::Load(a).samples, cli::Load(out + "/a.png").samples);
    EXPECT_NE(cli::ReadAll(a), original);
}

// -o with a pattern: a name for each input, the suffix picking the format,
// and two names for one file refused before anything is written.
TEST(Outputs, PatternsNameEachOutput)
{
    const std::string folder = cli::Folder();
    for (const char* sub : {"/p", "/q", "/out"}) ASSERT_EQ(mkdir((folder + sub).c_str(), 0755), 0);
    const std::string one = folder + "/p/one.png", two = folder + "/p/two.tif", other = folder + "/q/one.png";
    Picture(one);
    Picture(two, 20, 6);
    Picture(other, 8, 8);
    const cli::Outcome numbered = cli::Run({"-o", folder + "/out/%n-%s.webp[lossless=true]", one, two, other});
    ASSERT_EQ(numbered.code, 0) << numbered.err;
    EXPECT_EQ(cli::List(folder + "/out"), (std::vector<std::string>{"1-one.webp", "2-two.webp", "3-one.webp"}));
    EXPECT_EQ(cli::ReadAll(folder + "/out/2-two.webp").substr(8, 4), "WEBP");
    const cli::Outcome beside = cli::Run({"-o", "%d/%s-mask.png", "--", one, two, other});
    ASSERT_EQ(beside.code, 0) << beside.err;
    EXPECT_EQ(cli::List(folder + "/p"),
              (std::vector<std::string>{"one-mask.png", "one.png", "two-mask.png", "two.tif"}));
    EXPECT_EQ(cli::List(folder + "/q"), (std::vector<std::string>{"one-mask.png", "one.png"}));
    // Each picture's own mask, whatever the format it went through (WebP
    // keeps no opaque transparency: the colours are compared).
    const auto colours = [](const std::string& path) {
        const cli::Pixels p = cli::Load(path);
        std::vector<unsigned> rgb;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                for (int b = 0; b < 3; ++b) rgb.push_back(p.At(x, y, b));
        return rgb;
    };
    EXPECT_EQ(colours(folder + "/out/2-two.webp"), colours(folder + "/p/two-mask.png"));
    EXPECT_EQ(colours(folder + "/out/3-one.webp"), colours(folder + "/q/one-mask.png"));
    EXPECT_NE(cli::Load(folder + "/out/1-one.webp").width, cli::Load(folder + "/out/3-one.webp").width);

    // Two names, one file: through a link, and through "..".
    ASSERT_EQ(symlink("p", (folder + "/link").c_str()), 0);
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"ALink",
         {"-o", "%d/%s-twice.png", one, folder + "/link/one.png"},
         one + " and " + folder + "/link/one.png would both be written to " + folder + "/p/one-twice.png"},
        {"Dots", {"-o", "%d/../p/%s-twice.png", one, other}, one + " and " + other + " would both be written to"},
        {"OneName",
         {"-o", folder + "/out/%s-twice.png", one, other},
         one + " and " + other + " would both be written to " + folder + "/out/one-twice.png"},
        {"UnknownDirective",
         {"-o", folder + "/out/%f.png", one},
         "-o " + folder + "/out/%f.png: the pattern has %f, which it does not know"},
        {"StandardInputsName", {"-o", folder + "/out/%s.png", "-"}, "standard input has no name for %s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const cli::Outcome run = cli::Run(c.args);
        EXPECT_EQ(run.code, 2) << run.err;
        EXPECT_TRUE(cli::Has(run.err, c.message)) << run.err;
        EXPECT_TRUE(cli::Has(run.err, "Try 'matteforger --help'.")) << run.err;
    }
    EXPECT_EQ(cli::List(folder + "/p"),
              (std::vector<std::string>{"one-mask.png", "one.png", "two-mask.png", "two.tif"}));
    EXPECT_EQ(cli::List(folder + "/out").size(), 3u);
    // Standard input has a number.
    const cli::Outcome piped = cli::Run({"-o", folder + "/out/stdin-%n.png", "-"}, {}, cli::ReadAll(one));
    ASSERT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(cli::Load(folder + "/out/stdin-1.png").samples, cli::Load(folder + "/p/one-mask.png").samples);
}

TEST(Outputs, AReplacedFileKeepsItsModeOwnerAndLinks)
{
    const std::string folder = cli::Folder();
    const std::string in = folder + "/in.png", out = folder + "/out.png", target = folder + "/real.png";
    Picture(in);
    cli::WriteAll(out, "old");
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    // Another owner only where the system lets us give one.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(out.c_str(), 4321, 4321), 0);
    }
    cli::WriteAll(target, "old");
    ASSERT_EQ(symlink("real.png", (folder + "/link.png").c_str()), 0);
    for (const std::string& output : {out, folder + "/link.png"}) {
        const cli::Outcome run = cli::Run({in, "-o", output});
        ASSERT_EQ(run.code, 0) << run.err;
    }
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4321u);
    }
    ASSERT_EQ(lstat((folder + "/link.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(cli::Load(target).samples, cli::Load(out).samples);
    EXPECT_EQ(cli::List(folder), (std::vector<std::string>{"in.png", "link.png", "out.png", "real.png"}));
}

TEST(Outputs, LongNamesAndSaveOptions)
{
    const std::string folder = cli::Folder();
    const std::string in = folder + "/in.png";
    Picture(in, 64, 64);
    // The longest name most file systems allow, suffix included.
    const std::string longest = folder + "/" + std::string(251, 'n') + ".png";
    const cli::Outcome named = cli::Run({in, "-o", longest});
    ASSERT_EQ(named.code, 0) << named.err;
    EXPECT_EQ(cli::Load(longest).width, 64);
    // The saver's options in brackets: the file has the plain name, the options show in it.
    for (const char* q : {"95", "20"}) {
        const cli::Outcome run = cli::Run({in, "-o", folder + "/q" + q + ".jpg[Q=" + q + "]"});
        ASSERT_EQ(run.code, 0) << run.err;
    }
    EXPECT_GT(cli::ReadAll(folder + "/q95.jpg").size(), cli::ReadAll(folder + "/q20.jpg").size());
    // And after --format, for a folder and for standard output.
    const std::string out = folder + "/out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    const cli::Outcome batch = cli::Run({in, "--out-dir", out, "--format", "jpg[Q=20]"});
    ASSERT_EQ(batch.code, 0) << batch.err;
    EXPECT_EQ(cli::ReadAll(out + "/in.jpg"), cli::ReadAll(folder + "/q20.jpg"));
    const cli::Outcome piped = cli::Run({in, "-o", "-", "--format", "jpg[Q=20]"});
    ASSERT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.out, cli::ReadAll(folder + "/q20.jpg"));
    const cli::Outcome bad = cli::Run({in, "--out-dir", out, "--format", "jpg[bogus=1]"});
    EXPECT_EQ(bad.code, 2) << bad.err;
    EXPECT_TRUE(cli::Has(bad.err, "bad save options 'bogus=1'")) << bad.err;
    EXPECT_EQ(cli::List(out), std::vector<std::string>{"in.jpg"});
    EXPECT_EQ(cli::List(folder),
              (std::vector<std::string>{"in.png", std::string(251, 'n') + ".png", "out", "q20.jpg", "q95.jpg"}));
}

// True while the command has a file open in `folder` that has no name there.
bool WritesUnnamed(pid_t command, const std::string& folder)
{
    const std::string fds = "/proc/" + std::to_string(command) + "/fd";
    for (const std::string& fd : cli::List(fds)) {
        char target[4096];
        const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
        const std::string name(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (name.rfind(folder + "/#", 0) == 0 && name.find("(deleted)") != std::string::npos) return true;
    }
    return false;
}

TEST(Outputs, AKilledRunLeavesNothingAndOldTemporariesAreSwept)
{
    const std::string folder = cli::Folder();
    const std::string big = folder + "/big.png", small = folder + "/small.png";
    BigPicture(big, 4000);
    Picture(small);
    const std::string shm = folder + "/shm";
    ASSERT_EQ(mkdir(shm.c_str(), 0755), 0);
    // Killed while it writes its result, unnamed: nothing stays behind
    // but its shared files, kept in the test's folder.
    const cli::Started killed =
        cli::Start({big, "-o", folder + "/big-out.png", "-j", "1"}, {{"MATTEFORGER_SHM_DIR", shm}});
    bool writing = false;
    WaitFor([&] { return (writing = WritesUnnamed(killed.pid, folder)) || !Running(killed.pid); }, 60);
    EXPECT_TRUE(writing);
    EXPECT_TRUE(Temporaries(folder).empty());
    ASSERT_EQ(kill(killed.pid, SIGKILL), 0);
    const cli::Outcome gone = cli::Wait(killed);
    EXPECT_EQ(gone.code, 128 + SIGKILL) << gone.err;
    EXPECT_EQ(cli::List(folder), (std::vector<std::string>{"big.png", "shm", "small.png"}));
    // What an older version, killed, left under its name (its process gone)
    // goes with the next run that writes there.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    const std::string old = folder + "/" + cli::TemporaryName(child, 0);
    cli::WriteAll(old, "left");
    const cli::Outcome next = cli::Run({small, "-o", folder + "/small-out.png"}, {{"MATTEFORGER_SHM_DIR", shm}});
    ASSERT_EQ(next.code, 0) << next.err;
    EXPECT_TRUE(Temporaries(folder).empty());
}

// ---- What it says --------------------------------------------------------------------------

TEST(Messages, StandardOutputTakesTheInputsFormatThroughAPipe)
{
    const std::string folder = cli::Folder();
    struct Case {
        const char* suffix;
        std::string magic;
    } cases[] = {{"tif", "II*"}, {"jpg", "\xff\xd8\xff"}, {"webp", "RIFF"}, {"png", "\x89PNG"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        const std::string in = folder + "/in." + c.suffix, out = folder + "/out." + c.suffix;
        cli::Save(cli::Ramp(3, 8, 40, 30), in);
        // Through a pipe, which a saver cannot seek back in.
        const std::string command = "'" + std::string(cli::Command()) + "' -q '" + in + "' -o - | cat > '" + out + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string bytes = cli::ReadAll(out);
        EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic);
        EXPECT_EQ(cli::Load(out).width, 40);
    }
}

TEST(Messages, OnlyTheFirstPageIsFilteredAndVerboseSaysSo)
{
    const std::string folder = cli::Folder();
    vips::VImage page = cli::ToImage(cli::Ramp(4, 8, 32, 10));
    vips::VImage pages = vips::VImage::arrayjoin({page, page.invert(), page}, vips::VImage::option()->set("across", 1));
    pages.set(VIPS_META_PAGE_HEIGHT, 10);
    for (const char* suffix : {"tif", "gif", "webp"}) {
        SCOPED_TRACE(suffix);
        const std::string in = folder + "/pages." + suffix, out = folder + "/out-" + suffix + ".png";
        pages.write_to_file(in.c_str());
        const cli::Outcome quiet = cli::Run({in, "-o", out});
        ASSERT_EQ(quiet.code, 0) << quiet.err;
        EXPECT_EQ(quiet.err, "");
        const cli::Outcome run = cli::Run({in, "-o", out, "-v"});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(cli::Has(run.err, "note: " + in + " has 3 pages; page 1 of 3 is filtered")) << run.err;
        EXPECT_TRUE(cli::Has(run.err, "(--all-pages filters them all)")) << run.err;
        EXPECT_EQ(cli::Load(out).height, 10);
    }
}

TEST(Messages, AWorkerThatDiedWhileItWaitedIsReplaced)
{
    // The worker is killed between two pictures, while the second is read:
    // it never saw that picture, so a new one filters it.
    const std::string folder = cli::Folder();
    const std::string first = folder + "/first.png", second = folder + "/second.png", out = folder + "/out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    Picture(first);
    BigPicture(second, 5000);
    // A worker of its own, not one an earlier call left idle: ours to kill.
    const cli::Started run =
        cli::Start({first, second, "--out-dir", out, "-j", "1", "-v"}, {{"MATTEFORGER_IDLE_SECONDS", "0"}});
    WaitFor([&] { return cli::Exists(out + "/first.png") || !Running(run.pid); }, 60);
    std::size_t killed = 0;
    for (const pid_t child : Children(run.pid)) killed += kill(child, SIGKILL) == 0;
    const cli::Outcome done = cli::Wait(run);
    EXPECT_EQ(killed, 1u);
    EXPECT_EQ(done.code, 0) << done.err;
    EXPECT_TRUE(cli::Has(done.err, "2 of 2 pictures written, 0 failed")) << done.err;
    EXPECT_EQ(cli::Load(out + "/second.png").width, 5000);
}

TEST(Outputs, DevicesAreWrittenAsStandardOutputIs)
{
    // `-o /dev/null` as people time tools: the input's format, or --format's,
    // and nothing printed; the device stays a device.
    const std::string folder = cli::Folder(), in = folder + "/in.png";
    Picture(in);
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--format", "tif"}, {"-v"}}) {
        std::vector<std::string> args = {in, "-o", "/dev/null"};
        args.insert(args.end(), extra.begin(), extra.end());
        const cli::Outcome run = cli::Run(args);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.empty(), extra.empty() || extra[0] != "-v") << run.err;
    }
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(cli::List(folder), std::vector<std::string>{"in.png"});
}

TEST(Outputs, AFailedSaveIsToldInOurWordsWithItsFix)
{
    // No libvips chain unless -v asks, and no temporary's name at all. A
    // full disk and a read-only one where we may mount them (root), a
    // folder without write permission otherwise; /dev/full for everyone.
    const std::string folder = cli::Folder(), in = folder + "/in.png";
    Picture(in, 800, 800);
    const bool root = geteuid() == 0;
    const std::string full = folder + "/full", ro = folder + "/ro";
    ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(ro.c_str(), root ? 0755 : 0555), 0);
    if (root) {
        ASSERT_EQ(std::system(("mount -t tmpfs -o size=4k tmpfs '" + full + "'").c_str()), 0);
        ASSERT_EQ(std::system(("mount -t tmpfs -o ro,size=4k tmpfs '" + ro + "'").c_str()), 0);
    }
    const struct {
        std::string out, says;
    } cases[] = {
        {"/dev/full", "the disk is full"},
        {full + "/out.png", root ? "the disk is full: free some room in " + full : ""},
        {ro + "/out.png", root ? ro + " is on a read-only disk" : "no permission to write in " + ro},
    };
    for (const auto& c : cases) {
        if (c.says.empty()) continue;  // the full disk needs a mount
        SCOPED_TRACE(c.out);
        for (const bool verbose : {false, true}) {
            std::vector<std::string> args = {in, "-o", c.out};
            if (verbose) args.push_back("-v");
            const cli::Outcome run = cli::Run(args);
            EXPECT_EQ(run.code, 6) << run.err;
            EXPECT_TRUE(cli::Has(run.err, "cannot write " + c.out + ": " + c.says)) << run.err;
            EXPECT_FALSE(cli::Has(run.err, ".matteforger-")) << run.err;
            // One line, and with -v the summary after it.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), verbose ? 2 : 1) << run.err;
        }
    }
    EXPECT_TRUE(cli::List(ro).empty());
    if (root) {
        EXPECT_TRUE(cli::List(full).empty());
        std::system(("umount '" + full + "'; umount '" + ro + "'").c_str());
    }
}

// ---- Memory --------------------------------------------------------------------------------

TEST(Memory, NoRoomIsItsOwnOutcomeAndNamesTheFolder)
{
    const std::string folder = cli::Folder(), shm = folder + "/shm";
    ASSERT_EQ(mkdir(shm.c_str(), 0755), 0);
    Picture(folder + "/in.png", 2000, 2000);  // 16 MB of pixels, files limited to 4
    const cli::Outcome run =
        cli::Run({folder + "/in.png", "-o", folder + "/out.png"}, {{"MATTEFORGER_SHM_DIR", shm}}, "", "", 4 << 20);
    EXPECT_EQ(run.code, 9) << run.err;
    EXPECT_TRUE(cli::Has(run.err, "cannot filter " + folder + "/in.png: no room for its 16 MiB of shared memory in " +
                                      shm + " (File too large)"))
        << run.err;
    EXPECT_TRUE(cli::Has(run.err, "MATTEFORGER_SHM_DIR")) << run.err;
    EXPECT_FALSE(cli::Has(run.err, "unreadable")) << run.err;
    EXPECT_FALSE(cli::Exists(folder + "/out.png"));
    EXPECT_TRUE(cli::List(shm).empty());
}

TEST(Memory, AHeaderAloneReservesNothing)
{
    // 30000 x 30000 declared by a few bytes: 3.4 GB of shared memory if
    // the header were believed. Files are limited to 64 MB, so a picture
    // reserved on its header's word fails for room, not as what it is.
    const std::string folder = cli::Folder();
    Picture(folder + "/small.png", 40, 30);
    std::string png = cli::ReadAll(folder + "/small.png");
    const std::string size = {'\0', '\0', '\x75', '\x30', '\0', '\0', '\x75', '\x30'};
    png.replace(16, 8, size);
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const unsigned char*>(png.data() + 12), 17));
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
    cli::WriteAll(folder + "/huge.png", png);
    vips::VImage::black(64, 64).write_to_file((folder + "/small.jpg").c_str());
    std::string jpeg = cli::ReadAll(folder + "/small.jpg");
    const std::size_t sof = jpeg.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    jpeg.replace(sof + 5, 4, std::string{'\x75', '\x30', '\x75', '\x30'});
    cli::WriteAll(folder + "/huge.jpg", jpeg.substr(0, jpeg.size() / 2));
    for (const char* name : {"huge.png", "huge.jpg"}) {
        SCOPED_TRACE(name);
        const auto start = std::chrono::steady_clock::now();
        const cli::Outcome run = cli::Run({folder + "/" + name, "-o", folder + "/out.png"}, {}, "", "", 64 << 20);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.code, 4) << run.err;
        EXPECT_TRUE(cli::Has(run.err, "truncated")) << run.err;
        EXPECT_LT(seconds, 20);
    }
}

TEST(Memory, AWorkerGivesBackABigPicturesMemory)
{
    // A big picture, then a small one the stand-in hangs on: while it
    // hangs, the worker's shared file holds the small one's memory only.
    const std::string folder = cli::Folder(), shm = folder + "/shm", out = folder + "/out";
    ASSERT_EQ(mkdir(shm.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    BigPicture(folder + "/big.png", 3000);  // 36 MB, twice over for another plug-in's output buffer
    Picture(folder + "/small.png", 64, 64);
    const cli::Started run = cli::Start({folder + "/big.png", folder + "/small.png", "--out-dir", out, "-j", "1",
                                         "--plugin", MF_TEST_PLUGIN64, "--timeout", "3"},
                                        {{"MATTEFORGER_SHM_DIR", shm}, {"MF_TEST_FILTER", "hang:64"}});
    std::uint64_t peak = 0, last = 0;
    bool bigDone = false;
    while (Running(run.pid)) {
        // Once the big one is written, the last look (in the hang) counts.
        const bool done = cli::Exists(out + "/big.png");
        const SharedUse now = SharedNow(shm, run.pid);
        peak = std::max(peak, now.largest);
        if (done && now.largest > 0) {
            last = now.largest;
            bigDone = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const cli::Outcome done = cli::Wait(run);
    EXPECT_EQ(done.code, 8) << done.err;  // the hang, past its timeout
    EXPECT_GE(peak, 2u * 36000000u);
    ASSERT_TRUE(bigDone);
    EXPECT_LT(last, 1u << 20);
    EXPECT_TRUE(cli::List(shm).empty());
}

TEST(Memory, TheBatchStaysWithinItsShare)
{
    // Four slots, pictures of 16 MB each, a share of 40 MB: two at a time.
    const std::string folder = cli::Folder(), shm = folder + "/shm", out = folder + "/out";
    ASSERT_EQ(mkdir(shm.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    std::vector<std::string> args;
    for (int i = 0; i < 8; ++i) {
        const std::string name = folder + "/p" + std::to_string(i) + ".png";
        if (i == 0) BigPicture(name, 2000);
        else cli::WriteAll(name, cli::ReadAll(folder + "/p0.png"));
        args.push_back(name);
    }
    args.insert(args.end(), {"--out-dir", out, "-j", "4", "--memory-share", "40M"});
    const cli::Started run = cli::Start(args, {{"MATTEFORGER_SHM_DIR", shm}});
    std::uint64_t peak = 0;
    while (Running(run.pid)) {
        peak = std::max(peak, SharedNow(shm, run.pid).total);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const cli::Outcome done = cli::Wait(run);
    ASSERT_EQ(done.code, 0) << done.err;
    EXPECT_EQ(cli::List(out).size(), 8u);
    EXPECT_GT(peak, 16u << 20);                // it was seen at work
    EXPECT_LE(peak, (40u << 20) + 4 * 4096u);  // and never past the share (and the headers)
    // One picture larger than the whole share waits for nothing.
    const cli::Outcome tooLarge =
        cli::Run({folder + "/p0.png", "-o", folder + "/x.png", "--memory-share", "8M"}, {{"MATTEFORGER_SHM_DIR", shm}});
    EXPECT_EQ(tooLarge.code, 9) << tooLarge.err;
    EXPECT_TRUE(
        cli::Has(tooLarge.err, "it needs 16 MiB of memory to decode and share, more than the batch's share of 8 MiB"))
        << tooLarge.err;
}

}  // namespace
