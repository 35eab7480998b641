// Idle workers: how long one waits, who may take it, a park's descriptors
// handed from one call to the next, where the parks' sockets live and who
// may answer at their names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "client/WorkerPark.h"

namespace matteforger {
namespace {

namespace fs = std::filesystem;

constexpr uid_t otherUser = 65534;  // tests run as root; nobody owns nothing

// A scratch root with a runtime and a cache folder, and the environment
// pointed at them for the test's process.
struct Scratch {
    fs::path root = fs::temp_directory_path() / ("mf-park-test-" + std::to_string(getpid())), runtime = root / "run",
             cache = root / "cache";
    Scratch()
    {
        fs::remove_all(root);
        fs::create_directories(runtime);
        fs::create_directories(cache);
        chmod(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    }
    ~Scratch() { fs::remove_all(root); }
};

struct FolderCase {
    const char* label;
    std::function<void(const Scratch&)> plant;
    std::string folder;  // relative to the scratch root; empty: none to use
    std::string why;     // part of the reason when none
};

TEST(WorkerPark, SocketFolderIsTheUsersAlone)
{
    const FolderCase cases[] = {
        {"Runtime", [](const Scratch&) {}, "run/matteforger", ""},
        {"RuntimeOpenToOthers", [](const Scratch& s) { chmod(s.runtime.c_str(), 0755); }, "cache/matteforger/park", ""},
        {"RuntimeOfSomeoneElse", [](const Scratch& s) { ASSERT_EQ(chown(s.runtime.c_str(), otherUser, 0), 0); },
         "cache/matteforger/park", ""},
        {"NoRuntime", [](const Scratch&) { unsetenv("XDG_RUNTIME_DIR"); }, "cache/matteforger/park", ""},
        {"RuntimeSubfolderOfSomeoneElse",
         [](const Scratch& s) {
             fs::create_directories(s.runtime / "matteforger");
             ASSERT_EQ(chown((s.runtime / "matteforger").c_str(), otherUser, 0), 0);
         },
         "cache/matteforger/park", ""},
        {"RuntimeSubfolderALink",
         [](const Scratch& s) { fs::create_symlink(s.root, s.runtime / "matteforger"); }, "cache/matteforger/park",
         ""},
        {"NeitherUsable",
         [](const Scratch& s) {
             unsetenv("XDG_RUNTIME_DIR");
             fs::create_directories(s.cache / "matteforger" / "park");
             chmod((s.cache / "matteforger" / "park").c_str(), 0755);
         },
         "", "is open to others; remove it"},
        {"ForeignCacheFolder",
         [](const Scratch& s) {
             chmod(s.runtime.c_str(), 0777);
             fs::create_directories(s.cache / "matteforger");
             ASSERT_EQ(chown((s.cache / "matteforger").c_str(), otherUser, 0), 0);
         },
         "", "is not the user's with mode 0700; cannot use the cache folder"},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.label);
        const Scratch scratch;
        c.plant(scratch);
        std::string path, why;
        const int fd = OpenParkFolder(&path, &why);
        if (c.folder.empty()) {
            EXPECT_LT(fd, 0) << path;
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            continue;
        }
        ASSERT_GE(fd, 0) << why;
        EXPECT_EQ(path, (scratch.root / c.folder).string());
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, geteuid());
        close(fd);
    }
}

// A socket at the park's name whose listener is gone, or one that answers
// as another user: each is replaced by a park of this user's, and the
// foreign one never hears a word.
TEST(WorkerPark, ANameTakenBySomeoneElseIsTakenBack)
{
    for (const bool foreign : {false, true}) {
        SCOPED_TRACE(foreign ? "ForeignListener" : "StaleSocket");
        const Scratch scratch;
        const std::string name = "matteforger-park-taken-" + std::to_string(getpid()) + (foreign ? "-f" : "-s");
        const fs::path folder = scratch.runtime / "matteforger", socketPath = folder / name;
        fs::create_directories(folder);
        chmod(folder.c_str(), 0700);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t squatter = fork();
        if (squatter == 0) {
            alarm(10);  // never outlives a test that failed before its end
            const int s = socket(AF_UNIX, SOCK_SEQPACKET, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
            if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
            if (!foreign) _exit(0);  // bound, then gone: a killed park's socket
            // Listening as another user (the credentials a peer sees are those of listen()).
            if (setresgid(otherUser, otherUser, otherUser) != 0 || setresuid(otherUser, otherUser, otherUser) != 0 ||
                listen(s, 8) != 0)
                _exit(2);
            if (write(ready[1], "r", 1) != 1) _exit(2);
            for (;;) {
                const int call = accept(s, nullptr, nullptr);
                char byte;
                pollfd p = {call, POLLIN, 0};
                if (call >= 0 && poll(&p, 1, 2000) == 1 && recv(call, &byte, 1, 0) > 0) _exit(1);  // it heard something
                if (call >= 0) close(call);
            }
        }
        close(ready[1]);
        char byte;
        if (foreign) {
            ASSERT_EQ(read(ready[0], &byte, 1), 1);
        } else {
            int status = 0;
            ASSERT_EQ(waitpid(squatter, &status, 0), squatter);
            ASSERT_EQ(WEXITSTATUS(status), 0);
        }
        close(ready[0]);
        ASSERT_TRUE(fs::exists(fs::symlink_status(socketPath)));

        WorkerPark park(name, 1);
        struct stat after;
        ASSERT_EQ(lstat(socketPath.c_str(), &after), 0);
        EXPECT_TRUE(S_ISSOCK(after.st_mode));
        // A park of this user's answers there now: it takes a worker and gives it back.
        int pipeIn[2], pipeOut[2];
        ASSERT_EQ(pipe2(pipeIn, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(pipeOut, O_CLOEXEC), 0);
        const int shared = open("/dev/null", O_RDWR | O_CLOEXEC);
        EXPECT_TRUE(park.Give({getpid(), pipeIn[1], pipeOut[0], shared, (scratch.root / "w").string()}));
        ParkedWorker taken;
        ASSERT_TRUE(park.Take(&taken));
        EXPECT_EQ(taken.folder, (scratch.root / "w").string());
        for (int fd : {taken.toWorker, taken.fromWorker, taken.shared, pipeIn[0], pipeIn[1], pipeOut[0], pipeOut[1],
                       shared})
            close(fd);
        if (foreign) {
            int status = 0;
            EXPECT_EQ(waitpid(squatter, &status, WNOHANG), 0) << "the foreign listener heard a call";
            kill(squatter, SIGKILL);
            waitpid(squatter, &status, 0);
        }
    }
}

// A park whose maker has gone removes its socket when it ends.
TEST(WorkerPark, AnEndedParkLeavesNoSocket)
{
    const Scratch scratch;
    const std::string name = "matteforger-park-ends-" + std::to_string(getpid());
    const fs::path socketPath = scratch.runtime / "matteforger" / name;
    const pid_t maker = fork();
    if (maker == 0) {
        WorkerPark park(name, 1);
        _exit(fs::exists(fs::symlink_status(socketPath)) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(maker, &status, 0), maker);
    ASSERT_EQ(WEXITSTATUS(status), 0) << "no socket while the park was there";
    for (int i = 0; i < 50 && fs::exists(fs::symlink_status(socketPath)); ++i) usleep(100000);
    EXPECT_FALSE(fs::exists(fs::symlink_status(socketPath)));
}

TEST(WorkerPark, IdleSecondsAndWhoMayShareAWorker)
{
    const std::pair<const char*, int> settings[] = {{nullptr, parkSeconds}, {"", parkSeconds}, {"0", 0},
                                                    {"3", 3},          {"3600", 3600},    {"3601", parkSeconds},
                                                    {"-1", parkSeconds}, {"2s", parkSeconds}, {"99999", parkSeconds}};
    for (const auto& [text, want] : settings) EXPECT_EQ(IdleSeconds(text), want) << (text ? text : "(unset)");

    const std::string base = ParkName({"wine64", "worker", "plugin"}, {"A=1", "B=2", "_=/bin/x"});
    EXPECT_EQ(ParkName({"wine64", "worker", "plugin"}, {"B=2", "A=1", "_=/usr/bin/time"}), base);  // order, "_"
    EXPECT_NE(ParkName({"wine64", "worker", "plugin"}, {"A=1", "B=3"}), base);                     // environment
    EXPECT_NE(ParkName({"wine64", "worker", "other"}, {"A=1", "B=2"}), base);                      // plug-in
    EXPECT_NE(ParkName({"wine64", "worker"}, {"plugin", "A=1", "B=2"}), base);                     // no running together
}

// Descriptors through a real park: what one call gives, the next takes, still
// connected; what nobody takes is closed on time and its folder removed.
TEST(WorkerPark, GivenTakenAndEndedOnTime)
{
    namespace fs = std::filesystem;
    const std::string name = "matteforger-park-test-" + std::to_string(::getpid());
    // The park's socket in a runtime folder of the test's own.
    const fs::path runtime = fs::temp_directory_path() / (name + "-runtime");
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    WorkerPark park(name, 1);
    auto give = [&park](int (&input)[2], int (&output)[2], const fs::path& folder) {
        EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
        fs::create_directories(folder);
        std::ofstream(folder / "shared") << "x";
        const int shared = open((folder / "shared").c_str(), O_RDWR | O_CLOEXEC);
        const bool given = park.Give({::getpid(), input[1], output[0], shared, folder.string()});
        close(input[1]);
        close(output[0]);
        close(shared);
        return given;
    };
    const fs::path root = fs::temp_directory_path() / name;
    int input[2], output[2];
    ParkedWorker none;
    EXPECT_FALSE(park.Take(&none));
    ASSERT_TRUE(give(input, output, root / "first"));
    ParkedWorker taken;
    ASSERT_TRUE(park.Take(&taken));
    EXPECT_EQ(taken.folder, (root / "first").string());
    EXPECT_EQ(write(taken.toWorker, "run", 3), 3);  // reaches what the "worker" reads
    char got[4] = {};
    EXPECT_EQ(read(input[0], got, 3), 3);
    EXPECT_STREQ(got, "run");
    EXPECT_FALSE(park.Take(&none));  // given once, taken once
    for (int fd : {taken.toWorker, taken.fromWorker, taken.shared, input[0], output[1]}) close(fd);

    ASSERT_TRUE(give(input, output, root / "second"));
    pollfd end = {input[0], POLLIN, 0};
    ASSERT_EQ(poll(&end, 1, 5000), 1);  // the "worker" reads the end of its input
    EXPECT_EQ(read(input[0], got, 1), 0);
    EXPECT_FALSE(fs::exists(root / "second"));
    EXPECT_FALSE(park.Take(&none));
    close(input[0]);
    close(output[1]);
    fs::remove_all(root);
    fs::remove_all(runtime);
}

}  // namespace
}  // namespace matteforger
