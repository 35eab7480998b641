#include "command/Resident.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include "client/Clock.h"
#include "client/InstallLayout.h"
#include "client/WorkerLaunch.h"
#include "client/WorkerPark.h"
#include "command/Outcome.h"
#include "command/ResidentWire.h"

extern char** environ;

namespace matteforger {

namespace {

using RunEntry = int (*)(int, char**, void (*)(int));
using WarmEntry = int (*)();

// The signals a launcher passes on: the four that cancel a run, and a
// resized terminal for the bar.
constexpr int passedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH};
// Standard input, output, error and the current folder.
constexpr int handed = 4;
// How long a launcher waits for a spare before it runs the call itself.
constexpr int acceptMs = 5000;

std::vector<std::string> Environment()
{
    std::vector<std::string> list;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) list.emplace_back(*e);
    return list;
}

// What a resident must share with a call it serves besides the environment:
// the launcher's and the run module's files as they are now (a changed
// install is another one), the namespaces, root folder and control group,
// the user's groups and limits. Empty when a file
// cannot be read.
using Limits = std::vector<std::pair<unsigned long long, unsigned long long>>;

Limits CurrentLimits()
{
    Limits limits;
    for (int r = 0; r < RLIM_NLIMITS; ++r) {
        rlimit limit = {};
        getrlimit(static_cast<__rlimit_resource>(r), &limit);
        limits.emplace_back(limit.rlim_cur, limit.rlim_max);
    }
    return limits;
}

std::vector<std::string> Identity(const std::string& module, const Limits& limits)
{
    std::vector<std::string> identity;
    for (const std::string& path : {OwnExecutable().string(), module}) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) return {};
        char line[160];
        std::snprintf(line, sizeof line, " %llu %llu %lld %lld.%09ld %lld.%09ld",
                      static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                      static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                      static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
        identity.push_back(path + line);
    }
    // Paths mean what they mean in these namespaces and under this root.
    std::string spaces;
    for (const char* space : {"mnt", "pid", "user", "net", "uts", "ipc", "cgroup"}) {
        char link[64] = {};
        if (readlink(("/proc/self/ns/" + std::string(space)).c_str(), link, sizeof link - 1) > 0) spaces += link;
    }
    struct stat root;
    if (stat("/", &root) != 0) return {};
    identity.push_back(spaces + " / " + std::to_string(root.st_dev) + ":" + std::to_string(root.st_ino));
    // And the control group: a call in a scope with its own memory or CPU
    // limits keeps them.
    char group[4096] = {};
    const int fd = open("/proc/self/cgroup", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t n = read(fd, group, sizeof group - 1);
        close(fd);
        if (n > 0) identity.emplace_back(group, static_cast<std::size_t>(n));
    }
    std::string ids = std::to_string(getgid()) + ":" + std::to_string(getegid());
    gid_t groups[256];
    const int count = getgroups(256, groups);
    for (int i = 0; i < count; ++i) ids += "," + std::to_string(groups[i]);
    identity.push_back(ids);
    for (const auto& [soft, hard] : limits) identity.push_back(std::to_string(soft) + "/" + std::to_string(hard));
    return identity;
}

// A connection to the resident `name` in `folder`, only when it is this
// user's: someone else's socket there gets nothing from us.
int Connect(int folder, const std::string& name) { return ConnectToOwn(folder, name, SOCK_STREAM); }

bool WriteAll(int s, const std::string& bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = send(s, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// Sends one byte with `count` (at most `handed`) descriptors beside it:
// true when the byte went.
bool SendByte(int s, char byte, const int* fds, int count)
{
    iovec part = {&byte, 1};
    msghdr header = {};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * handed)] = {};
    header.msg_control = control;
    header.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
    return sendmsg(s, &header, MSG_NOSIGNAL) == 1;
}

bool SendFrame(int s, char kind, const std::string& body)
{
    std::string bytes;
    AppendFrame(&bytes, kind, body);
    return WriteAll(s, bytes);
}

// One read from `s` into `reader`; false at the end of the stream or on an
// error. Descriptors that come with the bytes land in the free places of
// fds[] (up to `room`; any more are closed).
bool ReceiveSome(int s, FrameReader* reader, int* fds = nullptr, int room = 0)
{
    char bytes[65536];
    iovec part = {bytes, sizeof bytes};
    msghdr header = {};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * handed)] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = recvmsg(s, &header, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        int at = 0;
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            while (fds != nullptr && at < room && fds[at] >= 0) ++at;
            if (fds != nullptr && at < room) {
                fds[at] = fd;
            } else {
                close(fd);
            }
        }
    }
    if (n <= 0) return false;
    reader->Feed(bytes, static_cast<std::size_t>(n));
    return true;
}

// Reads from `s` until a frame is whole; false at the end of the stream, on
// a broken one or after `ms` (-1: no limit).
bool ReadFrame(int s, FrameReader* reader, char* kind, std::string* body, int ms, int* fds = nullptr, int room = 0)
{
    const double until = Now() + ms / 1000.0;
    while (!reader->Next(kind, body)) {
        if (reader->Broken()) return false;
        pollfd p = {s, POLLIN, 0};
        const int wait = ms < 0 ? -1 : static_cast<int>(std::max(0.0, until - Now()) * 1000);
        const int ready = poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !ReceiveSome(s, reader, fds, room)) return false;
    }
    return true;
}

// ---- The launcher's side ----------------------------------------------------

int signalPipe = -1;
void PassOn(int signal)
{
    const int saved = errno;
    const unsigned char n = static_cast<unsigned char>(signal);
    if (write(signalPipe, &n, 1) < 0) {
        // A full pipe: that many of them are as good as one more.
    }
    errno = saved;
}

// Ends this process the way the served call ended: by its signal.
[[noreturn]] void DieBy(int signal)
{
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(signal, &plain, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}

// ---- The resident's side -------------------------------------------------------

int CountThreads()
{
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int n = 0;
    while (const dirent* e = readdir(tasks))
        if (e->d_name[0] != '.') ++n;
    closedir(tasks);
    return n;
}

// The served call's connection, and whether its launcher has its exit code.
int servedCall = -1;
std::atomic<bool> answered{false};

// The run's work is done and its files are in place: the launcher exits
// with the code now, while this process shuts libvips down and ends. The
// resident's word on the ending comes after and goes unread.
void Answer(int code)
{
    answered.store(true);
    SendFrame(servedCall, frame::exited, NumberBody(code));
}

// The spare's one call on the connection `call`: the request read, its
// descriptors, folder, umask and environment put in place, the run. What
// the launcher sends later is a signal it got, passed on to this process;
// its end (the launcher died) cancels the run.
[[noreturn]] void ServeCall(int call, RunEntry run, std::vector<std::string> started)
{
    FrameReader reader;
    char kind = 0;
    std::string body;
    int fds[handed] = {-1, -1, -1, -1};
    CallRequest request;
    if (!ReadFrame(call, &reader, &kind, &body, 10000, fds, handed) || kind != frame::call ||
        !UnpackRequest(body, &request) || fds[0] < 0 || fds[1] < 0 || fds[2] < 0 || fds[3] < 0)
        _exit(0);
    for (int i = 0; i < 3; ++i) {
        dup2(fds[i], i);
        close(fds[i]);
    }
    if (fchdir(fds[3]) != 0) _exit(ExitCode(Outcome::internalError));
    close(fds[3]);
    umask(static_cast<mode_t>(request.umask));
    // The caller's environment in place of ours (the same but for what the
    // shell changes between calls): putenv keeps the strings, so they live on.
    static std::vector<std::string> environment;
    environment = std::move(request.environment);
    clearenv();
    for (std::string& e : environment) putenv(e.data());
    // What starting libvips set (VIPSHOME), as it would have set it here.
    static std::vector<std::string> set;
    set = std::move(started);
    for (std::string& e : set) putenv(e.data());
    static std::vector<char*> argv;
    for (std::string& a : request.arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    program_invocation_name = argv[0];
    const char* slash = std::strrchr(argv[0], '/');
    program_invocation_short_name = slash != nullptr ? const_cast<char*>(slash + 1) : argv[0];

    servedCall = call;
    std::thread([call, reader]() mutable {
        char k = 0;
        std::string b;
        while (ReadFrame(call, &reader, &k, &b, -1)) {
            const std::optional<std::int32_t> signal = ReadNumber(b);
            if (k != frame::signal || !signal) continue;
            for (const int s : passedSignals)
                if (*signal == s) kill(getpid(), s);
        }
        // A launcher gone before its answer cancels the run; after it, it
        // has only stopped waiting.
        if (!answered.load()) kill(getpid(), SIGTERM);
    }).detach();
    const int code = run(static_cast<int>(argv.size() - 1), argv.data(), Answer);
    std::fflush(nullptr);
    std::exit(code);
}

struct Spare {
    pid_t pid = -1;
    int pair = -1;  // hands it a call's connection
};

// A spare: forked from the resident (one thread), it starts libvips and
// waits for the connection of one call. It keeps nothing of the resident's
// but `pair`'s end.
Spare ForkSpare(const std::vector<int>& closeInChild, const std::string& executable, WarmEntry warm, RunEntry run)
{
    Spare spare;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return spare;
    const pid_t pid = fork();
    if (pid == 0) {
        for (const int fd : closeInChild) close(fd);
        close(pair[0]);
        PlainSignals();
        program_invocation_name = const_cast<char*>(executable.c_str());
        const std::vector<std::string> before = Environment();
        warm();
        std::vector<std::string> started;
        for (const std::string& e : Environment())
            if (std::find(before.begin(), before.end(), e) == before.end()) started.push_back(e);
        int call = -1;
        char byte;
        iovec part = {&byte, 1};
        msghdr header = {};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        ssize_t n;
        do {
            n = recvmsg(pair[1], &header, MSG_CMSG_CLOEXEC);
        } while (n < 0 && errno == EINTR);
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        if (n == 1 && c != nullptr && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&call, CMSG_DATA(c), sizeof call);
        close(pair[1]);
        if (call < 0) _exit(0);  // the resident ended first
        ServeCall(call, run, std::move(started));
    }
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        return spare;
    }
    spare.pid = pid;
    spare.pair = pair[0];
    return spare;
}

bool HandOver(const Spare& spare, int call) { return SendByte(spare.pair, 'c', &call, 1); }

}  // namespace

bool ResidentWanted()
{
    const char* setting = std::getenv("MATTEFORGER_RESIDENT");
    if (setting != nullptr && std::strcmp(setting, "0") == 0) return false;
    return IdleSeconds(std::getenv("MATTEFORGER_IDLE_SECONDS")) > 0;
}

ResidentPlan PlanResident(const std::string& module)
{
    ResidentPlan plan;
    plan.module = module;
    plan.environment = Environment();
    plan.limits = CurrentLimits();
    const std::vector<std::string> identity = Identity(module, plan.limits);
    if (!identity.empty()) plan.name = ResidentName(identity, plan.environment);
    return plan;
}

std::optional<int> CallResident(const ResidentPlan& plan, int argc, char** argv)
{
    if (plan.name.empty()) return std::nullopt;
    std::string path, why;
    const int folder = OpenParkFolder(&path, &why);
    if (folder < 0) return std::nullopt;
    const int s = Connect(folder, plan.name);
    close(folder);
    if (s < 0) return std::nullopt;
    // Nothing is sent before a spare has the call: until then the call is
    // still this process's own to run.
    FrameReader reader;
    char kind = 0;
    std::string body;
    int fds[handed] = {0, 1, 2, open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    bool usable = fds[3] >= 0;
    for (int i = 0; i < 3; ++i) usable = usable && fcntl(i, F_GETFD) >= 0;
    if (!usable || !ReadFrame(s, &reader, &kind, &body, acceptMs) || kind != frame::accepted || !ReadNumber(body)) {
        if (fds[3] >= 0) close(fds[3]);
        close(s);
        return std::nullopt;
    }

    const pid_t served = *ReadNumber(body);
    int pipe[2];
    if (pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(fds[3]);
        close(s);
        return std::nullopt;
    }
    signalPipe = pipe[1];
    struct sigaction action = {};
    action.sa_handler = PassOn;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : passedSignals) sigaction(signal, &action, nullptr);
    // Ctrl+Z stops the served process with this one, and fg or bg goes on with both.
    sigaction(SIGTSTP, &action, nullptr);
    sigaction(SIGCONT, &action, nullptr);

    CallRequest request;
    request.arguments.assign(argv, argv + argc);
    request.environment = plan.environment;
    const mode_t mask = umask(0);
    umask(mask);
    request.umask = mask;
    std::string bytes;
    AppendFrame(&bytes, frame::call, PackRequest(request));
    // The descriptors go with the first byte.
    const bool first = SendByte(s, bytes[0], fds, handed);
    close(fds[3]);
    if (!first) {
        close(s);
        return std::nullopt;  // the spare got nothing and runs nothing
    }
    if (!WriteAll(s, bytes.substr(1))) {
        std::fprintf(stderr, "matteforger: the resident front end ended before the call was handed over\n");
        return ExitCode(Outcome::internalError);
    }

    for (;;) {
        pollfd watch[2] = {{s, POLLIN, 0}, {pipe[0], POLLIN, 0}};
        if (poll(watch, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watch[1].revents & POLLIN) {
            unsigned char got[64];
            const ssize_t n = read(pipe[0], got, sizeof got);
            for (ssize_t i = 0; i < n; ++i) {
                if (got[i] == SIGTSTP) {
                    kill(served, SIGSTOP);
                    struct sigaction plain = {};
                    plain.sa_handler = SIG_DFL;
                    sigemptyset(&plain.sa_mask);
                    sigaction(SIGTSTP, &plain, nullptr);
                    raise(SIGTSTP);  // stopped here until continued
                    sigaction(SIGTSTP, &action, nullptr);
                    kill(served, SIGCONT);
                } else if (got[i] == SIGCONT) {
                    kill(served, SIGCONT);
                } else {
                    SendFrame(s, frame::signal, NumberBody(got[i]));
                }
            }
        }
        if (watch[0].revents == 0) continue;
        if (!ReceiveSome(s, &reader)) break;
        while (reader.Next(&kind, &body)) {
            const std::optional<std::int32_t> n = ReadNumber(body);
            if (kind == frame::exited && n) return *n;
            if (kind == frame::killed && n) DieBy(*n);
        }
        if (reader.Broken()) break;
    }
    std::fprintf(stderr, "matteforger: the resident front end ended before the call did\n");
    return ExitCode(Outcome::internalError);
}

void StartResident(const ResidentPlan& plan)
{
    if (plan.name.empty()) return;
    const std::string& name = plan.name;
    std::string path, why;
    const int folder = OpenParkFolder(&path, &why);
    if (folder < 0) return;
    sockaddr_un address;
    const socklen_t length = SocketAddress(folder, name, &address);
    const int listener = length == 0 ? -1 : socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool bound = listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0;
    if (listener >= 0 && !bound && errno == EADDRINUSE) {
        // Ours and listening: it serves. Anything else there (a resident
        // that was killed, someone else's socket) goes: the folder is this
        // user's alone.
        const int there = Connect(folder, name);
        if (there >= 0) {
            close(there);
        } else if (unlinkat(folder, name.c_str(), 0) == 0) {
            bound = bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0;
        }
    }
    if (!bound || listen(listener, 64) != 0) {
        if (listener >= 0) close(listener);
        close(folder);
        return;
    }
    const std::string executable = OwnExecutable().string();
    char* const argv[] = {const_cast<char*>(residentName), nullptr};
    std::vector<char*> env;
    for (const std::string& e : plan.environment) env.push_back(const_cast<char*>(e.c_str()));
    std::vector<rlimit> limits;
    for (const auto& [soft, hard] : plan.limits) limits.push_back({soft, hard});
    env.push_back(nullptr);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = null < 0 ? -1 : fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec: this process may
        // have threads.
        setsid();
        const int keepListener = fcntl(listener, F_DUPFD, 10), keepFolder = fcntl(folder, F_DUPFD, 10);
        for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
        dup2(keepListener, 3);
        dup2(keepFolder, 4);
        close_range(5, ~0u, 0);
        PlainSignals();
        // The limits the call started with, not those its run left.
        for (std::size_t r = 0; r < limits.size(); ++r) setrlimit(static_cast<__rlimit_resource>(r), &limits[r]);
        if (chdir("/") != 0) _exit(127);
        execve(executable.c_str(), argv, env.data());
        _exit(127);
    }
    if (pid < 0) unlinkat(folder, name.c_str(), 0);
    if (null >= 0) close(null);
    close(listener);
    close(folder);
}

bool StartedAsResident(int argc, char** argv)
{
    if (argc != 1 || std::strcmp(argv[0], residentName) != 0) return false;
    int listening = 0;
    socklen_t size = sizeof listening;
    struct stat st;
    return getsockopt(3, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening == 1 && fstat(4, &st) == 0 &&
           S_ISDIR(st.st_mode);
}

void RunResident(const std::string& module)
{
    constexpr int listener = 3, folder = 4;
    prctl(PR_SET_NAME, residentName);  // what top and ps -e call it (cut to 15 characters)
    signal(SIGPIPE, SIG_IGN);
    // The name it listens at, to remove when it ends unless another has it.
    sockaddr_un address = {};
    socklen_t size = sizeof address;
    std::string name;
    if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        const char* slash = std::strrchr(address.sun_path, '/');
        name = slash != nullptr ? slash + 1 : address.sun_path;
    }
    struct stat bound = {};
    if (name.empty() || fstatat(folder, name.c_str(), &bound, AT_SYMLINK_NOFOLLOW) != 0) _exit(1);
    auto stopListening = [&] {
        struct stat st;
        if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == bound.st_dev &&
            st.st_ino == bound.st_ino)
            unlinkat(folder, name.c_str(), 0);
        close(listener);
    };

    const std::vector<std::string> identity = Identity(module, CurrentLimits());
    void* loaded = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto run = loaded != nullptr ? reinterpret_cast<RunEntry>(dlsym(loaded, "MatteforgerRun")) : nullptr;
    const auto warm = loaded != nullptr ? reinterpret_cast<WarmEntry>(dlsym(loaded, "MatteforgerWarm")) : nullptr;
    const int seconds = IdleSeconds(std::getenv("MATTEFORGER_IDLE_SECONDS"));
    // Every spare is a fork of this process: never of one with threads.
    if (run == nullptr || warm == nullptr || identity.empty() || seconds == 0 || CountThreads() != 1) {
        stopListening();
        _exit(1);
    }
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, nullptr);
    const int ended = signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK);
    if (ended < 0) {
        stopListening();
        _exit(1);
    }
    const std::string executable = OwnExecutable().string();

    std::map<pid_t, int> serving;  // each served call's process and its connection
    // Two spares, the older first: a call that comes as soon as the last
    // one ended finds one whose libvips has started, not one starting it.
    constexpr std::size_t spareCount = 2;
    std::deque<Spare> spares;
    int spareFailures = 0;
    bool listening = true;
    double lastCall = Now(), lastCheck = Now();
    auto newSpare = [&] {
        std::vector<int> ours = {listener, folder, ended};
        for (const auto& [pid, call] : serving) ours.push_back(call);
        for (const Spare& other : spares) ours.push_back(other.pair);
        const Spare spare = ForkSpare(ours, executable, warm, run);
        if (spare.pid >= 0) spares.push_back(spare);
        return spare.pid >= 0;
    };
    auto stop = [&] {
        if (!listening) return;
        listening = false;
        stopListening();
        for (const Spare& spare : spares) close(spare.pair);  // they end at once
        spares.clear();
    };
    for (;;) {
        // Spares that cannot start libvips: the calls run themselves.
        if (spareFailures > 3) stop();
        while (listening && spares.size() < spareCount && newSpare()) {
        }
        if (listening && spares.size() < spareCount) ++spareFailures;  // no fork
        if (!listening && serving.empty()) _exit(0);
        std::vector<pollfd> watch = {{ended, POLLIN, 0}};
        if (listening) watch.push_back({listener, POLLIN, 0});
        if (poll(watch.data(), watch.size(), 1000) < 0 && errno != EINTR) stop();

        signalfd_siginfo info;
        while (read(ended, &info, sizeof info) > 0) {
        }
        int status = 0;
        for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
            const auto spare =
                std::find_if(spares.begin(), spares.end(), [pid](const Spare& x) { return x.pid == pid; });
            if (spare != spares.end()) {
                // Gone before any call came: its libvips did not start.
                close(spare->pair);
                spares.erase(spare);
                ++spareFailures;
                continue;
            }
            const auto served = serving.find(pid);
            if (served == serving.end()) continue;
            if (WIFSIGNALED(status)) {
                SendFrame(served->second, frame::killed, NumberBody(WTERMSIG(status)));
            } else {
                SendFrame(served->second, frame::exited, NumberBody(WEXITSTATUS(status)));
            }
            close(served->second);
            serving.erase(served);
            // A cancel keeps nothing, the resident included.
            if (WIFSIGNALED(status) || WEXITSTATUS(status) == ExitCode(Outcome::cancelled)) stop();
            lastCall = Now();
        }

        const double now = Now();
        if (listening && now - lastCheck >= 1) {
            lastCheck = now;
            if (Identity(module, CurrentLimits()) != identity)
                stop();  // a changed install: its calls are another resident's
        }
        if (listening && serving.empty() && now - lastCall >= seconds) {
            pollfd waiting = {listener, POLLIN, 0};
            if (poll(&waiting, 1, 0) == 0) stop();  // else a call came just now: serve it first
        }
        if (!listening || watch.size() < 2 || (watch[1].revents & POLLIN) == 0) continue;
        const int call = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (call < 0) continue;
        // Another user's call gets nothing, not even the word to go on.
        if (!PeerIsMe(call) || spares.empty() || !HandOver(spares.front(), call)) {
            close(call);
            continue;
        }
        close(spares.front().pair);
        const pid_t served = spares.front().pid;
        spares.pop_front();
        serving[served] = call;
        spareFailures = 0;
        lastCall = now;
        SendFrame(call, frame::accepted, NumberBody(served));
    }
}

}  // namespace matteforger
