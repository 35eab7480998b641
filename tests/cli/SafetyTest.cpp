// Where users meet: root writing into a folder another user can write,
// with that user's links planted at every name the command could use and
// watching what appears; input names with brackets; formats left out;
// pictures that would cost more than their limits to decode.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Runner.h"

namespace {

constexpr uid_t nobody = 65534;

// Root, for the other user the helper becomes.
#define NEEDS_ROOT()                                                               \
    if (geteuid() != 0) {                                                          \
        if (std::getenv("CI") != nullptr) FAIL() << "needs root for another user"; \
        GTEST_SKIP() << "needs root for another user";                             \
    }

// Runs `work` in a child that has become nobody; returns its exit code.
int AsNobody(const std::function<bool()>& work)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(126);
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Noisy(const std::string& path, int side)
{
    vips::VImage noise = vips::VImage::gaussnoise(side, side, vips::VImage::option()->set("sigma", 80.0));
    noise = noise.bandjoin(noise.rot90()).bandjoin(noise.flip(VIPS_DIRECTION_HORIZONTAL)).bandjoin(noise.rot270());
    noise.cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .write_to_file(path.c_str());
}

// A folder another user works in: nobody's own, or a sticky one all may write.
struct SharedFolder {
    const char* label;
    mode_t mode;
    uid_t owner;
};
const SharedFolder sharedFolders[] = {{"TheirFolder", 0755, nobody}, {"StickyFolder", 01777, 0}};

std::string MakeShared(const std::string& base, const SharedFolder& f)
{
    const std::string path = base + "/" + f.label;
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(chown(path.c_str(), f.owner, f.owner), 0);
    EXPECT_EQ(chmod(path.c_str(), f.mode), 0);
    return path;
}

// A folder the other user can reach: the test's own folder may sit under a
// clone no one else may enter (mktemp -d makes it 0700).
struct ReachableFolder {
    std::string path;
    ReachableFolder()
    {
        char pattern[] = "/tmp/mf-safety-XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        path = pattern;
        EXPECT_EQ(chmod(path.c_str(), 0755), 0);
    }
    ~ReachableFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// ---- Outputs -------------------------------------------------------------------------------

// The other user plants links at every temporary name the command could
// use (its host tag and process id are no secret), before it starts.
TEST(Safety, LinksPlantedAtTemporaryNamesLeadNowhere)
{
    NEEDS_ROOT();
    const ReachableFolder reachable;
    const std::string base = reachable.path, in = base + "/in.png", victim = base + "/victim.png";
    cli::Save(cli::Ramp(4, 8), in);
    for (const SharedFolder& f : sharedFolders) {
        SCOPED_TRACE(f.label);
        const std::string folder = MakeShared(base, f), out = folder + "/out.png";
        cli::WriteAll(victim, "precious");
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        const std::string err = folder + ".err";
        const pid_t run = fork();
        if (run == 0) {
            close(gate[1]);
            char go;
            if (read(gate[0], &go, 1) != 1) _exit(125);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(e, 2);
            execl(cli::Command(), cli::Command(), in.c_str(), "-o", out.c_str(), "-q", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(gate[0]);
        ASSERT_EQ(AsNobody([&] {
                      for (unsigned n = 0; n < 8; ++n)
                          if (symlink(victim.c_str(), (folder + "/" + cli::TemporaryName(run, n)).c_str()) != 0)
                              return false;
                      return true;
                  }),
                  0);
        ASSERT_EQ(write(gate[1], "g", 1), 1);
        close(gate[1]);
        int status = 0;
        waitpid(run, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cli::ReadAll(err);
        EXPECT_EQ(cli::ReadAll(victim), "precious");
        struct stat st;
        ASSERT_EQ(stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(cli::Load(out).width, 32);
    }
}

// A link at the output's own name, or at a --out-dir result's, is another
// user's: root does not write through it.
TEST(Safety, AnotherUsersLinkAtTheOutputIsRefused)
{
    NEEDS_ROOT();
    const ReachableFolder reachable;
    const std::string base = reachable.path, in = base + "/in.png", victim = base + "/victim.png";
    cli::Save(cli::Ramp(4, 8), in);
    cli::WriteAll(victim, "precious");
    for (const SharedFolder& f : sharedFolders) {
        SCOPED_TRACE(f.label);
        const std::string folder = MakeShared(base, f);
        ASSERT_EQ(AsNobody([&] {
                      return symlink(victim.c_str(), (folder + "/out.png").c_str()) == 0 &&
                             symlink(victim.c_str(), (folder + "/in.png").c_str()) == 0;
                  }),
                  0);
        for (const std::vector<std::string>& args : {std::vector<std::string>{in, "-o", folder + "/out.png"},
                                                     std::vector<std::string>{in, "--out-dir", folder}}) {
            const cli::Outcome run = cli::Run(args);
            EXPECT_EQ(run.code, 6) << run.err;
            EXPECT_TRUE(cli::Has(run.err, "not writing through the symbolic link")) << run.err;
            EXPECT_TRUE(cli::Has(run.err, "belongs to user 65534")) << run.err;
        }
        EXPECT_EQ(cli::ReadAll(victim), "precious");
    }
    // Root's own link is followed as before, into the other user's file,
    // which keeps its owner.
    const std::string folder = base + "/TheirFolder", theirs = folder + "/theirs.png";
    ASSERT_EQ(AsNobody([&] {
                  cli::WriteAll(theirs, "old");
                  return true;
              }),
              0);
    ASSERT_EQ(symlink("theirs.png", (folder + "/mine.png").c_str()), 0);
    const cli::Outcome followed = cli::Run({in, "-o", folder + "/mine.png"});
    EXPECT_EQ(followed.code, 0) << followed.err;
    EXPECT_EQ(cli::Load(theirs).width, 32);
    struct stat st;
    ASSERT_EQ(stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
}

// Another user watching the folder while a private output is rewritten
// can open nothing that holds the new picture.
TEST(Safety, APrivateOutputIsNeverReadableWhileWritten)
{
    NEEDS_ROOT();
    const std::string folder = cli::Folder(), in = folder + "/big.png", out = folder + "/private.png";
    Noisy(in, 3000);
    cli::WriteAll(out, "secret");
    ASSERT_EQ(chmod(out.c_str(), 0600), 0);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t watcher = fork();
    if (watcher == 0) {
        close(report[0]);
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(126);
        std::set<std::string> told;
        for (;;)
            for (const std::string& name : cli::List(folder)) {
                if (name == "big.png") continue;
                const int fd = open((folder + "/" + name).c_str(), O_RDONLY);
                if (fd >= 0 && told.insert(name).second) {
                    const std::string line = name + "\n";
                    if (write(report[1], line.data(), line.size()) < 0) _exit(1);
                }
                if (fd >= 0) close(fd);
            }
    }
    close(report[1]);
    const cli::Outcome run = cli::Run({in, "-o", out, "-q"});
    kill(watcher, SIGKILL);
    waitpid(watcher, nullptr, 0);
    std::string opened;
    char buffer[256];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
        opened.append(buffer, static_cast<std::size_t>(n));
    close(report[0]);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(opened, "");
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(cli::Load(out).width, 3000);
}

// ---- Inputs --------------------------------------------------------------------------------

TEST(Safety, InputNamesAreTakenLiterally)
{
    const std::string folder = cli::Folder();
    cli::Save(cli::Ramp(4, 8), folder + "/a.png");
    // Brackets are no load options: the name with them is not a.png.
    const cli::Outcome options = cli::Run({folder + "/a.png[unlimited=true]", "-o", folder + "/o.png"});
    EXPECT_EQ(options.code, 4) << options.err;
    EXPECT_TRUE(cli::Has(options.err, "a.png[unlimited=true]: no such file")) << options.err;
    EXPECT_FALSE(cli::Exists(folder + "/o.png"));
    // And a file that has them in its name is that file.
    cli::Save(cli::Ramp(4, 8, 20, 7), folder + "/b.png");
    ASSERT_EQ(rename((folder + "/b.png").c_str(), (folder + "/b.png[page=1]").c_str()), 0);
    const cli::Outcome named = cli::Run({folder + "/b.png[page=1]", "-o", folder + "/o.png"});
    ASSERT_EQ(named.code, 0) << named.err;
    EXPECT_EQ(cli::Load(folder + "/o.png").width, 20);
}

// Only the listed formats are read: text a loader would take for numbers,
// SVG (which pulls in files beside it), ImageMagick's decoders and the rest.
TEST(Safety, FormatsLeftOutAreRefused)
{
    const std::string folder = cli::Folder();
    cli::WriteAll(folder + "/secret.txt", "the neighbour's secret");
    cli::WriteAll(folder + "/include.svg",
                  "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xi='http://www.w3.org/2001/XInclude' width='200' "
                  "height='40'><text x='0' y='20'><xi:include href='secret.txt' parse='text'/></text></svg>");
    cli::WriteAll(folder + "/huge.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='32767' height='32767'/>");
    cli::WriteAll(folder + "/numbers.csv", "1,2,3\n4,5,6\n");
    cli::WriteAll(folder + "/numbers.mat", "3 2\n1 2 3\n4 5 6\n");
    const vips::VImage picture = cli::ToImage(cli::Ramp(3, 8));
    picture.write_to_file((folder + "/p.ppm").c_str());
    picture.write_to_file((folder + "/p.jp2").c_str());
    for (const char* kind : {"bmp", "tga", "pcx", "sgi", "ico"}) {
        const std::string command = "convert '" + folder + "/p.ppm' '" + folder + "/p." + kind + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << kind;
    }
    for (const char* name : {"include.svg", "huge.svg", "numbers.csv", "numbers.mat", "p.ppm", "p.jp2", "p.bmp",
                             "p.tga", "p.pcx", "p.sgi", "p.ico"}) {
        SCOPED_TRACE(name);
        const auto start = std::chrono::steady_clock::now();
        const cli::Outcome run = cli::Run({folder + "/" + name, "-o", folder + "/o.png"});
        EXPECT_EQ(run.code, 4) << run.err;
        EXPECT_TRUE(cli::Has(run.err, "not a picture in a format read here (PNG, JPEG")) << run.err;
        EXPECT_FALSE(cli::Exists(folder + "/o.png"));
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20);
    }
}

TEST(Safety, DecodingStaysWithinItsLimits)
{
    const std::string folder = cli::Folder(), small = folder + "/small.png", big = folder + "/big.png";
    cli::Save(cli::Ramp(4, 8), small);  // 32 x 10
    Noisy(big, 4000);
    const struct {
        const char* label;
        std::vector<std::string> args;
        int code;
        const char* message;
    } cases[] = {
        {"PastMaxPixels", {small, "--max-pixels", "319"}, 9, "32 x 10 is 320 pixels, more than --max-pixels 319"},
        {"AtMaxPixels", {small, "--max-pixels", "320"}, 0, ""},
        {"PastDecodeTimeout",
         {big, "--decode-timeout", "0.01"},
         9,
         "decoding took longer than --decode-timeout 0.01 s"},
        {"NoPixels", {small, "--max-pixels", "0"}, 2, "bad --max-pixels '0'"},
        {"NoTime", {small, "--decode-timeout", "soon"}, 2, "bad --decode-timeout 'soon'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", folder + "/o.png"});
        const cli::Outcome run = cli::Run(args);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_TRUE(cli::Has(run.err, c.message)) << run.err;
        EXPECT_EQ(cli::Exists(folder + "/o.png"), c.code == 0);
        std::remove((folder + "/o.png").c_str());
    }
}

// What this side holds while it reads counts in the share beside the
// shared file: 16-bit originals, and the frame a WebP loader decodes
// whole. Each fits the share on its shared file alone, not with the rest.
TEST(Safety, TheShareCountsWhatDecodingHolds)
{
    const std::string folder = cli::Folder();
    cli::Save(cli::Ramp(4, 16, 2000, 1000), folder + "/deep.png");  // 16 MB shared, 16 MB originals
    cli::ToImage(cli::Ramp(4, 8, 2000, 2000)).write_to_file((folder + "/frame.webp[lossless]").c_str());  // 16 + 16
    for (const char* name : {"deep.png", "frame.webp"}) {
        SCOPED_TRACE(name);
        const cli::Outcome run = cli::Run({folder + "/" + name, "-o", folder + "/o.png", "--memory-share", "24M"});
        EXPECT_EQ(run.code, 9) << run.err;
        EXPECT_TRUE(cli::Has(run.err, "of memory to decode and share, more than the batch's share of 24 MiB"))
            << run.err;
        const cli::Outcome roomy = cli::Run({folder + "/" + name, "-o", folder + "/o.png", "--memory-share", "40M"});
        EXPECT_EQ(roomy.code, 0) << roomy.err;
    }
}

}  // namespace
