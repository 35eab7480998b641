#include "client/WorkerPark.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "client/Clock.h"
#include "client/TerminalText.h"
#include "client/WinePrefix.h"

namespace matteforger {

namespace {

// One message each way, with the worker's descriptors beside it.
struct Message {
    char kind;  // 'T' take, 'G' give, 'Q' keep nothing; answers 'W' a worker, 'N' none, 'K' kept, 'F' full
    std::int32_t pid;
    char folder[240];
};
constexpr int descriptors = 3;  // to the worker, from the worker, the shared file
// Most batches run one picture per core, but the next call is one picture
// or a batch that starts its own: two idle workers serve that, and one per
// core would keep a 16-core machine's 130 MiB for nothing.
constexpr int capacity = idleCap;

// A private folder `name` in `parent`: made 0700 when missing, opened by
// descriptor, never through a link, and only when it is the user's with
// no access for anyone else. -1 with the reason otherwise.
int PrivateFolder(int parent, const char* name, const std::string& path, std::string* why)
{
    if (mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        *why = "cannot make " + path + ": " + std::strerror(errno);
        return -1;
    }
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        *why = "cannot open " + path + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        *why = path + (st.st_uid != geteuid() ? " belongs to uid " + std::to_string(st.st_uid) : " is open to others") +
               "; remove it";
        close(fd);
        return -1;
    }
    return fd;
}

bool Send(int socket, const Message& message, const int* fds)
{
    iovec part = {const_cast<Message*>(&message), sizeof message};
    msghdr header = {};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * descriptors)] = {};
    if (fds != nullptr) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * descriptors);
        std::memcpy(CMSG_DATA(c), fds, sizeof(int) * descriptors);
    }
    return sendmsg(socket, &header, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof message);
}

// Waits at most `seconds` for one message; fds[] gets what came with it (-1 if none).
bool Receive(int socket, Message* message, int* fds, double seconds)
{
    for (int i = 0; i < descriptors; ++i) fds[i] = -1;
    pollfd p = {socket, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
    iovec part = {message, sizeof *message};
    msghdr header = {};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * descriptors)] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
            c->cmsg_len == CMSG_LEN(sizeof(int) * descriptors))
            std::memcpy(fds, CMSG_DATA(c), sizeof(int) * descriptors);
    if (n == static_cast<ssize_t>(sizeof *message)) {
        message->folder[sizeof message->folder - 1] = '\0';
        return true;
    }
    for (int i = 0; i < descriptors; ++i)
        if (fds[i] >= 0) close(fds[i]);
    return false;
}

// A park of this user only. The folder is the user's alone, but root may
// still have put a socket there: a park of someone else's gets no worker
// and gives none.
int Connect(int folder, const std::string& name) { return ConnectToOwn(folder, name, SOCK_SEQPACKET); }

struct Parked {
    Message record;
    int fds[descriptors];
    double since;
};

void RemoveFolder(const char* folder)
{
    // None: its folder went before it started, and its name is no longer ours.
    if (folder[0] == '\0') return;
    for (const char* file : {"/shared", "/worker.log"}) {
        char path[sizeof(Message::folder) + 16];
        std::snprintf(path, sizeof path, "%s%s", folder, file);
        unlink(path);
    }
    rmdir(folder);
}

void EndParked(Parked* p)
{
    // Its files go first (it holds them open), then its input closes: it quits.
    RemoveFolder(p->record.folder);
    for (int& fd : p->fds) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

// The socket's name as the park bound it: removed when the park ends,
// unless another park has taken the name since.
struct Bound {
    int folder;
    std::string name;
    dev_t device;
    ino_t inode;
    [[noreturn]] void End(int code) const
    {
        struct stat st;
        if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device && st.st_ino == inode)
            unlinkat(folder, name.c_str(), 0);
        _exit(code);
    }
};

// The park itself, in a process of its own: serves takes and gives from
// calls of this user, ends what it holds on time, and ends once it holds
// nothing, its makers have gone and nobody came for `seconds`.
[[noreturn]] void ServePark(int listener, int maker, int seconds, const Bound& bound)
{
    std::vector<Parked> parked;
    parked.reserve(capacity);
    double lastVisit = Now();
    bool forget = false;  // a call was cancelled: keep nothing, end once the maker has
    for (;;) {
        const double now = Now();
        for (std::size_t i = 0; i < parked.size();) {
            if (now - parked[i].since >= seconds) {
                EndParked(&parked[i]);
                parked.erase(parked.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        if (parked.empty() && maker < 0 && now - lastVisit >= seconds) {
            pollfd waiting = {listener, POLLIN, 0};
            if (poll(&waiting, 1, 0) == 0) bound.End(0);  // else a call came just now: serve it first
        }

        std::vector<pollfd> watch = {{listener, POLLIN, 0}};
        if (maker >= 0) watch.push_back({maker, POLLIN, 0});
        for (const Parked& p : parked) watch.push_back({p.fds[1], POLLIN, 0});
        double wake = lastVisit + seconds;
        for (const Parked& p : parked) wake = std::min(wake, p.since + seconds);
        const int ms = static_cast<int>(std::max(0.0, wake - now) * 1000) + 10;
        if (poll(watch.data(), watch.size(), ms) < 0 && errno != EINTR) bound.End(1);

        std::size_t at = 1;
        if (maker >= 0) {
            // The maker holds the other end and never writes: any event is its end.
            if (watch[at].revents != 0) {
                close(maker);
                maker = -1;
                if (!forget) lastVisit = Now();
            }
            ++at;
        }
        // An idle worker that says something or ends is no longer one to give.
        for (std::size_t i = 0; i < parked.size(); ++at) {
            if (watch[at].revents != 0) {
                EndParked(&parked[i]);
                parked.erase(parked.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        if ((watch[0].revents & POLLIN) == 0) continue;
        const int call = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (call < 0) continue;
        Message m = {};
        int fds[descriptors];
        if (PeerIsMe(call) && Receive(call, &m, fds, 1.0)) {
            lastVisit = Now();
            forget = false;
            Message answer = {};
            if (m.kind == 'Q') {
                // After a cancel nothing stays: what is held goes now, and
                // the park as soon as the call that made it has ended.
                for (Parked& p : parked) EndParked(&p);
                parked.clear();
                forget = true;
                lastVisit = -1e18;
                for (int fd : fds)
                    if (fd >= 0) close(fd);
                answer.kind = 'K';
                Send(call, answer, nullptr);
            } else if (m.kind == 'T') {
                if (parked.empty()) {
                    answer.kind = 'N';
                    Send(call, answer, nullptr);
                } else {
                    // The most recently parked: the one most likely still warm.
                    Parked p = parked.back();
                    parked.pop_back();
                    answer = p.record;
                    answer.kind = 'W';
                    if (!Send(call, answer, p.fds)) {
                        EndParked(&p);
                    } else {
                        for (int fd : p.fds) close(fd);
                    }
                }
            } else if (m.kind == 'G' && fds[0] >= 0 && fds[1] >= 0 && fds[2] >= 0 &&
                       parked.size() < static_cast<std::size_t>(capacity)) {
                Parked p = {m, {fds[0], fds[1], fds[2]}, Now()};
                answer.kind = 'K';
                if (Send(call, answer, nullptr)) {
                    parked.push_back(p);
                } else {
                    for (int fd : fds) close(fd);
                }
            } else {
                for (int fd : fds)
                    if (fd >= 0) close(fd);
                answer.kind = 'F';
                Send(call, answer, nullptr);
            }
        }
        close(call);
    }
}

// The park is a fork of the call that made it, so ps would show the
// user's whole command line for it: its arguments' memory (where the
// kernel reads /proc/self/cmdline from, as /proc/self/stat says) is
// overwritten with the park's name alone.
void HideArguments()
{
    char stat[4096];
    const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t n = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (n <= 0) return;
    stat[n] = '\0';
    const char* at = std::strrchr(stat, ')');
    if (at == nullptr) return;
    // Field 3 follows the name; arg_start and arg_end are fields 48 and 49.
    unsigned long long start = 0, end = 0;
    int field = 2;
    for (const char* c = at + 1; *c != '\0' && field < 49; ++c)
        if (*c == ' ') {
            ++field;
            if (field == 48) start = std::strtoull(c + 1, nullptr, 10);
            if (field == 49) end = std::strtoull(c + 1, nullptr, 10);
        }
    static const char name[] = "matteforger-idle";
    if (start == 0 || end <= start || end - start < sizeof name) return;
    char* args = reinterpret_cast<char*>(static_cast<std::uintptr_t>(start));
    std::memset(args, 0, static_cast<std::size_t>(end - start));
    std::memcpy(args, name, sizeof name);
}

// Starts a park of this name in `folder` unless one is there. The new
// park's only descriptors are its listening socket, the folder and the read
// end of a pipe whose write end this process keeps (never inherited), so
// the park sees when this process ends.
void StartPark(int folder, const std::string& name, int seconds)
{
    sockaddr_un address;
    const socklen_t length = SocketAddress(folder, name, &address);
    const int listener = length == 0 ? -1 : socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listener < 0) return;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        const bool taken = errno == EADDRINUSE;
        const int there = taken ? Connect(folder, name) : -1;
        if (there >= 0) close(there);
        // Ours and listening: that park serves. Anything else at the name
        // (a park that was killed, someone else's socket) goes: the folder
        // is this user's alone.
        if (!taken || there >= 0 || unlinkat(folder, name.c_str(), 0) != 0 ||
            bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            close(listener);
            return;
        }
    }
    struct stat st;
    int tie[2];
    if (listen(listener, 64) != 0 || fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        pipe2(tie, O_CLOEXEC) != 0) {
        unlinkat(folder, name.c_str(), 0);
        close(listener);
        return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        prctl(PR_SET_NAME, "matteforger-idle");  // what top and ps -e call it
        HideArguments();
        signal(SIGINT, SIG_IGN);
        signal(SIGPIPE, SIG_IGN);
        // Out of the way first, so that none lands on another's number.
        const int keepListener = fcntl(listener, F_DUPFD, 100), keepTie = fcntl(tie[0], F_DUPFD, 100),
                  keepFolder = fcntl(folder, F_DUPFD, 100);
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
        dup2(keepListener, 3);
        dup2(keepTie, 4);
        dup2(keepFolder, 5);
        close_range(6, ~0u, 0);
        ServePark(3, 4, seconds, Bound{5, name, st.st_dev, st.st_ino});
    }
    close(listener);
    close(tie[0]);
    if (pid < 0) {
        close(tie[1]);
        unlinkat(folder, name.c_str(), 0);
    }
    // tie[1] stays open for the life of this process.
}

}  // namespace

socklen_t SocketAddress(int folder, const std::string& name, sockaddr_un* address)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    const int n =
        std::snprintf(address->sun_path, sizeof address->sun_path, "/proc/self/fd/%d/%s", folder, name.c_str());
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof address->sun_path) return 0;
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<std::size_t>(n) + 1);
}

bool PeerIsMe(int s)
{
    ucred peer = {};
    socklen_t size = sizeof peer;
    return getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer && peer.uid == geteuid();
}

int ConnectToOwn(int folder, const std::string& name, int type)
{
    sockaddr_un address;
    const socklen_t length = SocketAddress(folder, name, &address);
    const int s = length == 0 ? -1 : socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    if (connect(s, reinterpret_cast<sockaddr*>(&address), length) != 0 || !PeerIsMe(s)) {
        close(s);
        return -1;
    }
    return s;
}

int IdleSeconds(const char* setting)
{
    if (setting == nullptr || *setting == '\0' || std::strlen(setting) > 4) return parkSeconds;
    int n = 0;
    for (const char* c = setting; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return parkSeconds;
        n = n * 10 + (*c - '0');
    }
    return n <= longestPark ? n : parkSeconds;
}

std::string ParkName(const std::vector<std::string>& identity, const std::vector<std::string>& environment)
{
    // FNV-1a over the identity and the sorted environment, each entry ended
    // by a zero byte so that no two lists give the same stream.
    std::uint64_t h = 1469598103934665603ull;
    auto add = [&h](const std::string& s) {
        for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        h = h * 1099511628211ull;
    };
    for (const std::string& s : identity) add(s);
    add("");
    // (Not "_": the shell's note of the program it ran.)
    std::vector<std::string> sorted;
    for (const std::string& e : environment)
        if (e.rfind("_=", 0) != 0) sorted.push_back(e);
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& s : sorted) add(s);
    char text[64];
    std::snprintf(text, sizeof text, "matteforger-park-%u-%016llx", static_cast<unsigned>(getuid()),
                  static_cast<unsigned long long>(h));
    return text;
}

int OpenParkFolder(std::string* path, std::string* why)
{
    // The runtime folder only as the XDG rules promise it: the user's, 0700.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string runtimeWhy;
    if (runtime != nullptr && runtime[0] == '/') {
        const int fd = open(runtime, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777) == 0700) {
            *path = std::string(runtime) + "/matteforger";
            const int folder = PrivateFolder(fd, "matteforger", *path, &runtimeWhy);
            close(fd);
            if (folder >= 0) return folder;
        } else {
            if (fd >= 0) close(fd);
            runtimeWhy = std::string(runtime) + " (XDG_RUNTIME_DIR) is not the user's with mode 0700";
        }
    }
    const std::filesystem::path cache = OwnCacheFolder();
    if (cache.empty()) {
        *why = "no runtime or cache folder for it: set XDG_RUNTIME_DIR, XDG_CACHE_HOME or HOME";
        return -1;
    }
    const int home = OpenOwnCacheFolder(cache, why);
    *path = (cache / "park").string();
    const int folder = home < 0 ? -1 : PrivateFolder(home, "park", *path, why);
    if (home >= 0) close(home);
    if (folder < 0 && !runtimeWhy.empty()) *why = runtimeWhy + "; " + *why;
    return folder;
}

namespace {
std::mutex usedMutex;
std::set<std::string> used;  // the names of the parks this process talked to
}  // namespace

WorkerPark::WorkerPark(std::string name, int seconds) : name_(std::move(name)), seconds_(seconds)
{
    std::string path, why;
    folder_ = OpenParkFolder(&path, &why);
    if (folder_ < 0) {
        // Calls then work as before, each with a worker of its own: said once.
        static std::once_flag said;
        std::call_once(said, [&why] {
            std::fprintf(stderr, "matteforger: note: no idle worker is kept between calls: %s\n",
                         EscapeControls(why).c_str());
        });
        return;
    }
    {
        std::lock_guard<std::mutex> lock(usedMutex);
        used.insert(name_);
    }
    static std::mutex mutex;
    static std::set<std::string> started;
    std::lock_guard<std::mutex> lock(mutex);
    if (started.insert(path + "/" + name_).second) StartPark(folder_, name_, seconds_);
}

void ForgetParks()
{
    std::set<std::string> names;
    {
        std::lock_guard<std::mutex> lock(usedMutex);
        names.swap(used);
    }
    if (names.empty()) return;
    std::string path, why;
    const int folder = OpenParkFolder(&path, &why);
    if (folder < 0) return;
    for (const std::string& name : names) {
        const int s = Connect(folder, name);
        if (s < 0) continue;
        Message m = {};
        m.kind = 'Q';
        int none[descriptors];
        if (Send(s, m, nullptr)) Receive(s, &m, none, 1.0);
        close(s);
    }
    close(folder);
}

WorkerPark::~WorkerPark()
{
    if (folder_ >= 0) close(folder_);
}

bool WorkerPark::Take(ParkedWorker* worker)
{
    if (folder_ < 0) return false;
    const int s = Connect(folder_, name_);
    if (s < 0) return false;
    Message m = {};
    m.kind = 'T';
    int fds[descriptors];
    const bool got = Send(s, m, nullptr) && Receive(s, &m, fds, 2.0) && m.kind == 'W' && fds[0] >= 0;
    close(s);
    if (!got) return false;
    worker->pid = m.pid;
    worker->toWorker = fds[0];
    worker->fromWorker = fds[1];
    worker->shared = fds[2];
    worker->folder = m.folder;
    return true;
}

bool WorkerPark::Give(const ParkedWorker& worker)
{
    if (folder_ < 0 || worker.folder.size() >= sizeof(Message::folder)) return false;
    // A park that is just ending drops the call: try once more. (No new park
    // from here: a fork now would copy all this process holds.)
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int s = Connect(folder_, name_);
        if (s < 0) return false;
        Message m = {};
        m.kind = 'G';
        m.pid = worker.pid;
        std::memcpy(m.folder, worker.folder.c_str(), worker.folder.size() + 1);
        const int fds[descriptors] = {worker.toWorker, worker.fromWorker, worker.shared};
        int none[descriptors];
        Message answer = {};
        const bool kept = Send(s, m, fds) && Receive(s, &answer, none, 2.0) && answer.kind == 'K';
        close(s);
        if (kept) return true;
        if (answer.kind == 'F') return false;
    }
    return false;
}

}  // namespace matteforger
