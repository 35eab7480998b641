// Calls served by the resident front end: the same exit codes, messages and
// bytes as the command running them itself; a cancel that keeps nothing; no
// other user served; a stale or someone else's socket never used.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Runner.h"

namespace {

constexpr uid_t nobody = 65534;

// A test's own runtime folder, so that its resident's socket is the only
// one there, and a tag in the environment its processes carry.
struct Residence {
    std::string folder, runtime, tag;
    std::map<std::string, std::string> env;
    explicit Residence(std::map<std::string, std::string> extra = {})
    {
        folder = cli::Folder();
        // Short: a socket's whole path must fit in 108 bytes.
        char made[] = "/tmp/mfres-XXXXXX";
        EXPECT_NE(mkdtemp(made), nullptr);
        runtime = made;
        tag = "MF_RESIDENT_TAG=" + std::to_string(getpid()) + "-" + folder.substr(folder.rfind('/') + 1);
        env = std::move(extra);
        env["XDG_RUNTIME_DIR"] = runtime;
        env["MF_RESIDENT_TAG"] = tag.substr(tag.find('=') + 1);
        env["MATTEFORGER_IDLE_SECONDS"] = "5";
        env["MATTEFORGER_RESIDENT"] = "1";  // whatever the suite runs with
    }
    ~Residence() { std::system(("rm -rf '" + runtime + "'").c_str()); }
    Residence(const Residence&) = delete;
    Residence& operator=(const Residence&) = delete;
    // The resident's socket once one listens there; "" after 20 s without.
    std::string Socket() const
    {
        for (int i = 0; i < 200; ++i) {
            for (const std::string& name : cli::List(runtime + "/matteforger"))
                if (name.rfind("matteforger-resident-", 0) == 0) {
                    const std::string path = runtime + "/matteforger/" + name;
                    if (Connects(path)) return path;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "";
    }
    static bool Connects(const std::string& path)
    {
        const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        const bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(s);
        return ok;
    }
    // The processes shown as the resident (and its spares) of this test.
    std::vector<pid_t> Residents() const
    {
        std::vector<pid_t> found;
        for (const std::string& line : cli::Carrying(tag)) {
            const pid_t pid = std::atoi(line.c_str());
            std::string shown = cli::ReadAll("/proc/" + std::to_string(pid) + "/cmdline");
            if (shown == std::string("matteforger-resident") + '\0') found.push_back(pid);
        }
        return found;
    }
    // A first call, run by the command itself, leaves a resident for the next.
    std::string Warm() const
    {
        cli::Save(cli::Ramp(4, 8, 16, 8), folder + "/warm.png");
        const cli::Outcome first = cli::Run({"-q", folder + "/warm.png", "-o", folder + "/warm-out.png"}, env);
        EXPECT_EQ(first.code, 0) << first.err;
        return Socket();
    }
};

// Runs `work` in a child whose effective user is nobody but that still
// reaches root's folders (its file-system user stays root): the peer the
// other side sees is nobody. Returns the child's exit code.
int AsNobodyReaching(const std::function<int()>& work)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (seteuid(nobody) != 0) _exit(126);
        setfsuid(0);
        _exit(work());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool MapsLibvips(pid_t pid) { return cli::Has(cli::ReadAll("/proc/" + std::to_string(pid) + "/maps"), "libvips"); }

}  // namespace

TEST(Resident, ServesCallsAsTheCommandItselfWould)
{
    const Residence home;
    ASSERT_EQ(getuid(), 0u) << "the other-user cases need root";
    cli::Save(cli::Ramp(4, 8), home.folder + "/in.png");
    cli::Save(cli::Ramp(2, 16), home.folder + "/deep.png");
    cli::WriteAll(home.folder + "/broken.png", "no picture here");
    const std::string picture = cli::ReadAll(home.folder + "/in.png");
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int code;
        bool toStandardOutput;
    } cases[] = {
        {"relative names from the caller's folder", {"in.png", "deep.png", "--out-dir", "OUT"}, "", 0, false},
        {"a picture to standard output", {"-q", "in.png", "-o", "-"}, "", 0, true},
        {"standard input to standard output", {"-q", "-", "-o", "-", "--format", "png"}, picture, 0, true},
        {"a broken picture", {"broken.png", "-o", "OUT/b.png"}, "", 4, false},
        {"a missing picture", {"-v", "missing.png", "-o", "OUT/m.png"}, "", 4, false},
        {"an output folder that is not there", {"in.png", "-o", "no/such/folder/x.png"}, "", 6, false},
    };
    const std::string socket = home.Warm();
    ASSERT_FALSE(socket.empty()) << "no resident after the first call";
    struct stat listening = {};
    ASSERT_EQ(stat(socket.c_str(), &listening), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, cli::Outcome> runs;
        std::map<std::string, std::vector<std::string>> written;
        for (const char* how : {"itself", "resident"}) {
            const std::string out = home.folder + "/out-" + how;
            ASSERT_EQ(system(("rm -rf '" + out + "' && mkdir '" + out + "'").c_str()), 0);
            std::vector<std::string> args;
            for (const std::string& a : c.args) {
                std::string arg = a;
                const std::size_t at = arg.find("OUT");
                if (at != std::string::npos) arg.replace(at, 3, "out-" + std::string(how));
                args.push_back(arg);
            }
            std::map<std::string, std::string> env = home.env;
            if (std::string(how) == "itself") env["MATTEFORGER_RESIDENT"] = "0";
            runs[how] = cli::Run(args, env, c.input, home.folder);
            for (const std::string& name : cli::List(out)) written[how].push_back(cli::ReadAll(out + "/" + name));
        }
        const cli::Outcome &itself = runs["itself"], &served = runs["resident"];
        EXPECT_EQ(itself.code, c.code) << itself.err;
        EXPECT_EQ(served.code, itself.code) << served.err;
        // The folder's name and the time taken are all the two runs may differ in.
        const auto plain = [](std::string err) {
            for (std::size_t at; (at = err.find("out-itself")) != std::string::npos;)
                err.replace(at, 10, "out-resident");
            return std::regex_replace(err, std::regex("[0-9.]+ s, [0-9.]+ MP/s"), "T");
        };
        EXPECT_EQ(plain(served.err), plain(itself.err));
        EXPECT_TRUE(served.out == itself.out) << served.out.size() << " bytes against " << itself.out.size();
        EXPECT_EQ(written["resident"], written["itself"]);
        EXPECT_EQ(served.out.empty(), !c.toStandardOutput);
    }
    // Still the one resident, at the socket it made: every call above was
    // handed to it, and none of its ends (the launcher exits on its answer,
    // before the served process ends) stopped it.
    struct stat now = {};
    EXPECT_EQ(home.Socket(), socket);
    ASSERT_EQ(stat(socket.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, listening.st_ino);
}

TEST(Resident, CtrlCOfAServedCallKeepsNothingAndEndsTheResident)
{
    const std::string marker = cli::Folder() + "-waiting";
    unlink(marker.c_str());
    // Pictures 16 wide pass at once; any other waits for the cancel.
    const Residence home({{"MF_TEST_FILTER", "pass:16,wait:" + marker}});
    ASSERT_FALSE(home.Warm().empty());
    cli::Save(cli::Ramp(4, 8), home.folder + "/a.png");
    const std::string out = home.folder + "/out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    cli::Started run =
        cli::Start({"-q", "a.png", "-o", "out/a.png", "--plugin", MF_TEST_PLUGIN64}, home.env, "", home.folder);
    for (int i = 0; i < 300 && !cli::Exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(cli::Exists(marker)) << "the filter never started";
    // The launcher runs nothing itself: libvips is the resident's.
    EXPECT_FALSE(MapsLibvips(run.pid));
    kill(run.pid, SIGINT);
    const cli::Outcome ended = cli::Wait(run);
    unlink(marker.c_str());
    EXPECT_EQ(ended.code, 130) << ended.err;
    EXPECT_TRUE(cli::Has(ended.err, "cancelled")) << ended.err;
    EXPECT_TRUE(cli::List(out).empty());
    // A cancel keeps nothing: the resident goes with it, and the first
    // call's idle worker and its holder within their time.
    std::vector<pid_t> residents;
    for (int i = 0; i < 50 && !(residents = home.Residents()).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(residents.empty());
    for (const std::string& name : cli::List(home.runtime + "/matteforger"))
        EXPECT_NE(name.rfind("matteforger-resident-", 0), 0u) << name;
    std::vector<std::string> left;
    for (int i = 0; i < 150 && !(left = cli::Carrying(home.tag)).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(left.empty()) << left.front();
}

TEST(Resident, AnotherUsersCallGetsNothing)
{
    const Residence home;
    const std::string path = home.Warm();
    ASSERT_FALSE(path.empty());
    // Connected as nobody: the resident closes the call without a word.
    const int got = AsNobodyReaching([&] {
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
        pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return 3;
        char byte;
        return recv(s, &byte, 1, 0) > 0 ? 1 : 0;
    });
    EXPECT_EQ(got, 0) << "1: it answered; 2: no connection; 3: no end";
    // And it still serves its own user.
    cli::Save(cli::Ramp(4, 8), home.folder + "/in.png");
    const cli::Outcome run = cli::Run({"-q", "in.png", "-o", "out.png"}, home.env, "", home.folder);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(cli::Exists(home.folder + "/out.png"));
}

TEST(Resident, AStaleOrForeignSocketIsNeverUsed)
{
    const Residence home;
    std::string path = home.Warm();
    ASSERT_FALSE(path.empty());
    cli::Save(cli::Ramp(4, 8), home.folder + "/in.png");
    const cli::Outcome reference = cli::Run(
        {"-q", "in.png", "-o", "-"},
        [&] {
            auto env = home.env;
            env["MATTEFORGER_RESIDENT"] = "0";
            return env;
        }(),
        "", home.folder);
    ASSERT_EQ(reference.code, 0) << reference.err;
    // Until none is left and none answers: a resident the last call was
    // still starting may come up after the first kill.
    auto killResidents = [&] {
        for (int i = 0; i < 50; ++i) {
            const auto residents = home.Residents();
            if (residents.empty() && !Residence::Connects(path)) break;
            for (const pid_t pid : residents) kill(pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };

    // Stale: the socket of a killed resident, nobody listening.
    killResidents();
    ASSERT_TRUE(cli::Exists(path));
    ASSERT_FALSE(Residence::Connects(path));
    cli::Outcome run = cli::Run({"-q", "in.png", "-o", "-"}, home.env, "", home.folder);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(run.out == reference.out);
    EXPECT_EQ(home.Socket(), path) << "no new resident in its place";

    // Foreign: someone else listening at the name. It must get nothing,
    // not even a connection's first byte.
    killResidents();
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t foreign = fork();
    if (foreign == 0) {
        close(report[0]);
        if (seteuid(nobody) != 0) _exit(126);
        setfsuid(0);
        unlink(path.c_str());
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 8) != 0) _exit(125);
        if (write(report[1], "L", 1) != 1) _exit(124);
        long bytes = 0;
        for (;;) {
            const int call = accept(s, nullptr, nullptr);
            if (call < 0) continue;
            char buffer[4096];
            pollfd p = {call, POLLIN, 0};
            while (poll(&p, 1, 2000) == 1) {
                const ssize_t n = recv(call, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                bytes += n;
                const std::string said = std::to_string(bytes) + "\n";
                if (write(report[1], said.data(), said.size()) < 0) _exit(123);
            }
            close(call);
        }
    }
    close(report[1]);
    char ready = 0;
    ASSERT_EQ(read(report[0], &ready, 1), 1);
    run = cli::Run({"-q", "in.png", "-o", "-"}, home.env, "", home.folder);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(run.out == reference.out);
    kill(foreign, SIGKILL);
    waitpid(foreign, nullptr, 0);
    std::string heard;
    char buffer[256];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
        heard.append(buffer, static_cast<std::size_t>(n));
    close(report[0]);
    EXPECT_EQ(heard, "") << "the foreign socket was sent bytes";
    // The call put a resident of its own there.
    path = home.Socket();
    EXPECT_FALSE(path.empty());
    killResidents();
}
