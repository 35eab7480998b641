#include "client/WorkerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

#include "client/WinePrefix.h"

namespace matteforger {

namespace {

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// How long a worker may take to start: a first run in a new Wine prefix
// sets the prefix up, which takes a while.
constexpr double startSeconds = 120;
// After cancel, how long the plug-in has to notice before its worker ends.
constexpr double cancelGraceSeconds = 3;

// A program name as execvp would find it, looked up before fork so the child
// only has to exec.
std::string OnPath(const std::string& name)
{
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = folders.find(':', start);
        std::string folder = folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) return name;
        start = colon + 1;
    }
}

}  // namespace

std::string WinePath(const std::string& linuxPath)
{
    std::string path = "Z:" + linuxPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

WorkerProcess::WorkerProcess(WorkerSetup setup) : setup_(std::move(setup)) {}

WorkerProcess::~WorkerProcess()
{
    if (Park()) return;
    if (pid_ > 0) {
        // A polite end first: the worker quits at end of input.
        if (toWorker_ >= 0) close(toWorker_);
        toWorker_ = -1;
        const double until = Now() + 2;
        while (pid_ > 0 && Now() < until) {
            Reap(false);
            if (pid_ > 0) usleep(2000);
        }
        if (pid_ > 0) Kill();
    }
    if (toWorker_ >= 0) close(toWorker_);
    if (fromWorker_ >= 0) close(fromWorker_);
    if (map_ != nullptr) munmap(map_, mapBytes_);
    if (sharedFd_ >= 0) close(sharedFd_);
    if (logFd_ >= 0) close(logFd_);
    if (!folder_.empty()) {
        if (!sharedUnlinked_) unlink(sharedPath_.c_str());
        unlink(logPath_.c_str());
        rmdir(folder_.c_str());
    }
}

namespace {

// What a reused worker must share with the call that takes it: the loader,
// the worker and the plug-in, each down to the file's identity and time.
std::vector<std::string> Identity(const WorkerSetup& setup)
{
    std::vector<std::string> identity = {setup.wineLoader};
    for (const std::string& path : {setup.workerExe, setup.plugin}) {
        char* real = realpath(path.c_str(), nullptr);
        struct stat st = {};
        const std::string name = real != nullptr ? real : path;
        std::free(real);
        stat(name.c_str(), &st);
        identity.push_back(name + ":" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
                           std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                           std::to_string(st.st_mtim.tv_nsec));
    }
    return identity;
}

// Gone: no such process, or one that has ended and waits for its parent.
bool Gone(pid_t pid)
{
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace

// A folder of the worker's own beside the call's, so that it can outlive the
// call when the worker is parked.
bool WorkerProcess::MakeFolder(std::string* error)
{
    // A worker that may be kept outlives the call, so its folder goes beside
    // the call's; one that dies with its starter stays inside the call's
    // folder, which a later run sweeps when the starter was killed.
    const std::string base = setup_.folder.substr(0, setup_.folder.rfind('/'));
    std::string pattern = setup_.endsWithStarter ? setup_.folder + "/worker-XXXXXX"
                                                 : (base.empty() ? std::string("/tmp") : base) + "/matteforger-worker-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        *error = "cannot make a folder for the worker beside " + setup_.folder + ": " + std::strerror(errno);
        return false;
    }
    folder_ = pattern;
    sharedPath_ = folder_ + "/shared";
    logPath_ = folder_ + "/worker.log";
    return true;
}

bool WorkerProcess::Adopt(const ParkedWorker& parked)
{
    struct stat st = {};
    void* map = MAP_FAILED;
    if (!Gone(parked.pid) && fstat(parked.shared, &st) == 0 &&
        static_cast<std::uint64_t>(st.st_size) >= mfshared::headerBytes)
        map = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, parked.shared, 0);
    if (map == MAP_FAILED) {
        // Its input closes with these: it quits.
        close(parked.toWorker);
        close(parked.fromWorker);
        close(parked.shared);
        return false;
    }
    madvise(map, static_cast<std::size_t>(st.st_size), MADV_DONTFORK);
    map_ = static_cast<std::uint8_t*>(map);
    mapBytes_ = static_cast<std::uint64_t>(st.st_size);
    committed_ = mapBytes_;
    sharedFd_ = parked.shared;
    folder_ = parked.folder;
    sharedPath_ = folder_ + "/shared";
    logPath_ = folder_ + "/worker.log";
    // Its file has no name any more: a worker started again after this one
    // opens it through our own descriptor.
    if (access(sharedPath_.c_str(), F_OK) != 0) {
        sharedPath_ = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(sharedFd_);
        sharedUnlinked_ = true;
    }
    pid_ = parked.pid;
    toWorker_ = parked.toWorker;
    fromWorker_ = parked.fromWorker;
    child_ = false;
    ready_ = idle_ = true;
    exitCode_ = -1;
    pending_.clear();
    return true;
}

bool WorkerProcess::Park()
{
    if (park_ == nullptr || pid_ <= 0 || !ready_ || !idle_ || toWorker_ < 0 || fromWorker_ < 0 || !pending_.empty() ||
        (setup_.cancelled != nullptr && setup_.cancelled->load()))
        return false;
    // An idle worker keeps no picture's memory: the shared file shrinks to its
    // first page (the worker touches nothing of it until the next job, which
    // grows it again first).
    if (map_ != nullptr) munmap(map_, mapBytes_);
    map_ = nullptr;
    mapBytes_ = 0;
    const bool given = ftruncate(sharedFd_, static_cast<off_t>(mfshared::headerBytes)) == 0 &&
                       park_->Give({pid_, toWorker_, fromWorker_, sharedFd_, folder_});
    committed_ = mfshared::headerBytes;
    if (!given) return false;
    if (logFd_ >= 0) close(logFd_);
    logFd_ = -1;
    close(toWorker_);
    close(fromWorker_);
    close(sharedFd_);
    toWorker_ = fromWorker_ = sharedFd_ = -1;
    pid_ = -1;
    return true;
}

// The shared file loses its name the moment it is made: the worker opens
// it through our descriptor's entry in /proc, so whatever ends this process
// (SIGKILL included), its memory goes back with the last mapping and no
// file is left to hold it. Without /proc it keeps its name until the
// destructor, and a later run sweeps the folder (RemoveStaleWorkFolders).
void WorkerProcess::NameSharedFileByDescriptor()
{
    const std::string byDescriptor = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(sharedFd_);
    struct stat viaProc, direct;
    if (stat(byDescriptor.c_str(), &viaProc) != 0 || fstat(sharedFd_, &direct) != 0 || viaProc.st_ino != direct.st_ino ||
        unlink(sharedPath_.c_str()) != 0)
        return;
    sharedPath_ = byDescriptor;
    sharedUnlinked_ = true;
}

bool WorkerProcess::Start(std::string* error)
{
    const std::vector<std::string>* environment = nullptr;
    if (!PrepareWine(setup_.wineLoader, &environment, error)) return false;
    const int idle = IdleSeconds(std::getenv("MATTEFORGER_IDLE_SECONDS"));
    if (park_ == nullptr && idle > 0 && !setup_.endsWithStarter)
        park_ = std::make_unique<WorkerPark>(ParkName(Identity(setup_), *environment), idle);
    exitCode_ = -1;
    ready_ = idle_ = false;
    pending_.clear();
    if (sharedFd_ < 0) {
        ParkedWorker parked;
        if (park_ != nullptr && park_->Take(&parked) && Adopt(parked)) return true;
        if (!MakeFolder(error)) return false;
        sharedFd_ = open(sharedPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (sharedFd_ < 0) {
            *error = "cannot make the shared file " + sharedPath_ + ": " + std::strerror(errno);
            return false;
        }
        NameSharedFileByDescriptor();
        // The worker's words go to a file without a name where the system
        // has them. With both files nameless the worker's folder holds
        // nothing: gone before the worker starts, so no kill can leave it.
        logFd_ = open(setup_.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (sharedUnlinked_ && logFd_ >= 0) rmdir(folder_.c_str());
        // The worker maps the file as it is when it starts a job: give it a header now.
        std::string why;
        if (Reserve(0, &why) == nullptr) {
            *error = why;
            return false;
        }
    }
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        *error = std::string("cannot make pipes: ") + std::strerror(errno);
        return false;
    }
    // Else (or for a worker started after a kept one) a log with a name.
    if (logFd_ < 0) logFd_ = open(setup_.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (logFd_ < 0) logFd_ = open(logPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (logFd_ >= 0 && ftruncate(logFd_, 0) == 0) lseek(logFd_, 0, SEEK_SET);
    const int log = logFd_;
    const std::string plugin = WinePath(setup_.plugin), shared = WinePath(sharedPath_);
    const std::string loader = OnPath(setup_.wineLoader);
    std::vector<char*> argv = {const_cast<char*>(setup_.wineLoader.c_str()),
                               const_cast<char*>(setup_.workerExe.c_str()), const_cast<char*>(plugin.c_str()),
                               const_cast<char*>(shared.c_str()), nullptr};
    std::vector<char*> envp;
    for (const std::string& e : *environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // The child says why exec failed through a pipe that a successful exec closes.
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) status[0] = status[1] = -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec. The worker runs in
        // its own process group: a Ctrl+C at the terminal is ours to handle,
        // and it reaches the plug-in as a cancel. Where the front end asks, it
        // ends with the thread that started it, so a front end that is killed
        // (GIMP ends a plug-in whose progress is cancelled that way) leaves no
        // worker behind; such a worker is never kept for a later call.
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (log >= 0) dup2(log, 2);
        setpgid(0, 0);
        // Wine wants signals as a fresh process has them: a front end may
        // ignore or block some (GIMP's plug-in library does).
        struct sigaction plain = {};
        plain.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &plain, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (setup_.endsWithStarter) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
        }
        execve(loader.c_str(), argv.data(), envp.data());
        const int code = errno;
        if (status[1] >= 0) (void)!write(status[1], &code, sizeof code);
        _exit(127);
    }
    int rc = pid < 0 ? errno : 0;
    if (status[1] >= 0) close(status[1]);
    if (pid > 0 && status[0] >= 0) {
        int code = 0;
        ssize_t got;
        while ((got = read(status[0], &code, sizeof code)) < 0 && errno == EINTR) {
        }
        if (got == static_cast<ssize_t>(sizeof code)) {
            rc = code;
            waitpid(pid, nullptr, 0);
        }
    }
    if (status[0] >= 0) close(status[0]);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        *error = "cannot run Wine (" + setup_.wineLoader + "): " + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    child_ = true;
    toWorker_ = in[1];
    fromWorker_ = out[0];
    return true;
}

std::uint8_t* WorkerProcess::Reserve(std::uint64_t pixelBytes, std::string* error)
{
    std::uint8_t* pixels = Map(pixelBytes, error);
    std::string why;
    if (pixels != nullptr && !Commit(pixelBytes, &why)) {
        *error = "no room for the picture's " + std::to_string(pixelBytes >> 20) + " MiB in " + setup_.folder + ": " +
                 why;
        return nullptr;
    }
    return pixels;
}

std::uint8_t* WorkerProcess::Map(std::uint64_t pixelBytes, std::string* error)
{
    const std::uint64_t page = 4096;
    const std::uint64_t want = (mfshared::headerBytes + pixelBytes + page - 1) / page * page;
    if (committed_ < mfshared::headerBytes) {
        const int rc = posix_fallocate(sharedFd_, 0, static_cast<off_t>(mfshared::headerBytes));
        if (rc != 0) {
            *error = "no room for the shared file's header in " + setup_.folder + ": " + std::strerror(rc);
            return nullptr;
        }
        committed_ = mfshared::headerBytes;
    }
    if (want != mapBytes_) {
        // Past the file's end until Commit reaches there: untouched, it costs nothing.
        if (map_ != nullptr) munmap(map_, mapBytes_);
        void* map = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_SHARED, sharedFd_, 0);
        if (map == MAP_FAILED) {
            map_ = nullptr;
            mapBytes_ = 0;
            *error = "cannot map " + std::to_string(want >> 20) + " MiB of shared memory: " + std::strerror(errno);
            return nullptr;
        }
        // Not copied into a park this process starts.
        madvise(map, want, MADV_DONTFORK);
        map_ = static_cast<std::uint8_t*>(map);
        mapBytes_ = want;
    }
    mfshared::Block* block = Block();
    std::memset(static_cast<void*>(block), 0, sizeof *block);
    block->magic = mfshared::blockMagic;
    block->version = mfshared::blockVersion;
    return map_ + mfshared::headerBytes;
}

bool WorkerProcess::Commit(std::uint64_t pixelBytes, std::string* error)
{
    const std::uint64_t page = 4096;
    std::uint64_t want = (mfshared::headerBytes + pixelBytes + page - 1) / page * page;
    if (want > mapBytes_) want = mapBytes_;
    if (want <= committed_) return true;
    // Real room, not a sparse promise: on a full tmpfs a write would
    // otherwise end in SIGBUS instead of a message.
    const int rc = posix_fallocate(sharedFd_, static_cast<off_t>(committed_), static_cast<off_t>(want - committed_));
    if (rc != 0) {
        // What did get allocated stays counted until it is given back.
        struct stat st;
        if (fstat(sharedFd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > committed_)
            committed_ = static_cast<std::uint64_t>(st.st_size);
        *error = std::strerror(rc);
        return false;
    }
    committed_ = want;
    return true;
}

void WorkerProcess::GiveBack()
{
    if (sharedFd_ >= 0 && committed_ > mfshared::headerBytes &&
        ftruncate(sharedFd_, static_cast<off_t>(mfshared::headerBytes)) == 0)
        committed_ = mfshared::headerBytes;
}

int WorkerProcess::Reap(bool block)
{
    if (pid_ <= 0) return exitCode_;
    if (!child_) {
        // Not ours to wait for: ended when it no longer runs, its code unknown.
        while (!Gone(pid_)) {
            if (!block) return -1;
            usleep(2000);
        }
        pid_ = -1;
        exitCode_ = -1;
        return exitCode_;
    }
    int status = 0;
    const pid_t got = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (got != pid_) return -1;
    pid_ = -1;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exitCode_;
}

void WorkerProcess::Kill()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Reap(true);
    }
    if (toWorker_ >= 0) close(toWorker_);
    if (fromWorker_ >= 0) close(fromWorker_);
    toWorker_ = fromWorker_ = -1;
    ready_ = idle_ = false;
}

std::string WorkerProcess::LogTail() const
{
    // The last 64 KiB are enough for its last line.
    std::string text;
    struct stat st = {};
    if (logFd_ >= 0 && fstat(logFd_, &st) == 0) {
        off_t at = st.st_size > 65536 ? st.st_size - 65536 : 0;
        char chunk[4096];
        for (ssize_t n; (n = pread(logFd_, chunk, sizeof chunk, at)) > 0; at += n) text.append(chunk, static_cast<std::size_t>(n));
    }
    std::istringstream log(text);
    std::string line, last;
    while (std::getline(log, line))
        if (!line.empty()) last = line;
    return last;
}

// The worker names files as Wine sees them: back to the names the user knows.
std::string WorkerProcess::Plain(std::string message) const
{
    const std::pair<std::string, std::string> names[] = {
        {WinePath(setup_.plugin), setup_.pluginName.empty() ? setup_.plugin : setup_.pluginName},
        {WinePath(sharedPath_), "the shared file in " + setup_.folder},
        {WinePath(setup_.folder), setup_.folder},
    };
    for (const auto& [wine, plain] : names)
        for (std::size_t at = message.find(wine); at != std::string::npos; at = message.find(wine, at + plain.size()))
            message.replace(at, wine.size(), plain);
    return message;
}

WorkerProcess::LineWait WorkerProcess::ReadLine(std::string* line, double deadline,
                                                const std::function<bool()>& cancelled, bool cancelOnce)
{
    bool cancelSent = false;
    double cancelUntil = 0;
    for (;;) {
        const std::size_t eol = pending_.find('\n');
        if (eol != std::string::npos) {
            *line = pending_.substr(0, eol);
            pending_.erase(0, eol + 1);
            if (!line->empty() && line->back() == '\r') line->pop_back();
            return LineWait::line;
        }
        if (fromWorker_ < 0) return LineWait::ended;
        const double now = Now();
        if (cancelled && cancelled()) {
            if (!cancelOnce) return LineWait::cancelled;
            if (!cancelSent) {
                cancelSent = true;
                cancelUntil = now + cancelGraceSeconds;
                if (map_ != nullptr) Block()->cancel.store(1);
            } else if (now > cancelUntil) {
                return LineWait::cancelled;
            }
        }
        if (deadline > 0 && now > deadline) return LineWait::timedOut;
        pollfd p = {fromWorker_, POLLIN, 0};
        const int rc = poll(&p, 1, 20);
        if (rc < 0 && errno != EINTR) return LineWait::ended;
        if (rc <= 0) continue;
        char buffer[512];
        const ssize_t n = read(fromWorker_, buffer, sizeof buffer);
        if (n > 0) {
            pending_.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(fromWorker_);
            fromWorker_ = -1;
        }
    }
}

WorkerProcess::Answer WorkerProcess::Run(const std::function<bool()>& cancelled, double timeoutSeconds)
{
    return Exchange("run " + std::to_string(committed_), cancelled, timeoutSeconds);
}

WorkerProcess::Answer WorkerProcess::About(const std::function<bool()>& cancelled)
{
    return Exchange("about", cancelled, 0);
}

WorkerProcess::Answer WorkerProcess::Exchange(const std::string& request, const std::function<bool()>& cancelled,
                                              double timeoutSeconds)
{
    Answer answer;
    std::string line;
    auto ended = [&](Outcome outcome, const std::string& what) {
        Reap(true);
        answer.outcome = outcome;
        answer.exitCode = exitCode_;
        answer.message = what;
        const std::string tail = LogTail();
        if (!tail.empty() && outcome != Outcome::cannotStart) answer.message += "; its last words: " + tail;
        answer.message = Plain(answer.message);
        if (toWorker_ >= 0) close(toWorker_);
        if (fromWorker_ >= 0) close(fromWorker_);
        toWorker_ = fromWorker_ = -1;
        return answer;
    };
    if (pid_ <= 0) return ended(Outcome::cannotStart, "the worker is not running");
    // One that ended while it waited for this picture (killed, or the OOM
    // killer) never saw it: a new one takes the picture.
    if (ready_ && Reap(false) >= 0) {
        Kill();
        std::string error;
        if (!Start(&error)) return ended(Outcome::cannotStart, error);
    }

    // A worker that ends before it reads the job never saw the picture
    // either: one new worker is tried.
    const std::string command = request + "\n";
    for (bool retried = false;; retried = true) {
        // A Wine start can fail without a word when it meets a Wine server
        // that is shutting down: such a start is tried again, twice at most.
        for (int attempt = 0; !ready_; ++attempt) {
            const LineWait w = ReadLine(&line, Now() + startSeconds, cancelled, false);
            if (w == LineWait::ended && attempt < 2 && LogTail().empty()) {
                Kill();
                usleep(200000);
                std::string error;
                if (Start(&error)) continue;
                return ended(Outcome::cannotStart, error);
            }
            if (w == LineWait::cancelled) {
                Kill();
                answer.outcome = Outcome::cancelled;
                return answer;
            }
            if (w == LineWait::timedOut) {
                Kill();
                return ended(Outcome::cannotStart, "the worker did not start within " +
                                                       std::to_string(static_cast<int>(startSeconds)) + " s");
            }
            if (w == LineWait::ended || line.rfind("fail ", 0) == 0 || line != "ready") {
                std::string reason = line.rfind("fail ", 0) == 0 ? line.substr(line.find(' ', 5) + 1) : "";
                if (reason.empty()) {
                    Reap(true);
                    reason = "the worker ended before it was ready (" +
                             (exitCode_ >= 0 ? "exit code " + std::to_string(exitCode_) : std::string("no exit code")) +
                             ")";
                    const std::string tail = LogTail();
                    if (!tail.empty()) reason += ": " + tail;
                }
                return ended(Outcome::cannotStart, reason);
            }
            ready_ = true;
        }

        idle_ = false;
        if (write(toWorker_, command.data(), command.size()) == static_cast<ssize_t>(command.size())) break;
        if (retried) return ended(Outcome::crashed, "the worker stopped listening");
        Kill();
        std::string error;
        if (!Start(&error)) return ended(Outcome::cannotStart, error);
    }

    const double deadline = timeoutSeconds > 0 ? Now() + timeoutSeconds : 0;
    const LineWait w = ReadLine(&line, deadline, cancelled, true);
    if (w == LineWait::timedOut) {
        Kill();
        answer.outcome = Outcome::hung;
        answer.exitCode = exitCode_;
        char text[160];
        std::snprintf(text, sizeof text, "the plug-in did not finish within %g s; its worker was ended",
                      timeoutSeconds);
        answer.message = text;
        return answer;
    }
    if (w == LineWait::cancelled) {
        Kill();
        answer.outcome = Outcome::cancelled;
        answer.exitCode = exitCode_;
        answer.message = "the plug-in did not stop when asked; its worker was ended";
        return answer;
    }
    if (w == LineWait::ended) {
        Reap(true);
        return ended(Outcome::crashed, "the worker ended during the run (" +
                                           (exitCode_ > 128 ? "killed by signal " + std::to_string(exitCode_ - 128)
                                                            : "exit code " + std::to_string(exitCode_)) +
                                           ")");
    }
    if (line.rfind("done ", 0) == 0) {
        idle_ = true;
        answer.outcome = Outcome::done;
        answer.result = std::atoi(line.c_str() + 5);
        return answer;
    }
    if (line.rfind("fault ", 0) == 0) {
        // fault <code> <address> <module>
        std::istringstream words(line.substr(6));
        std::string code, address, module;
        words >> code >> address;
        std::getline(words, module);
        if (!module.empty() && module[0] == ' ') module.erase(0, 1);
        std::string what = "exception 0x" + code + " at " + address + " in " + module;
        if (code == "c0000005") what = "access violation (exception 0xc0000005) at " + address + " in " + module;
        return ended(Outcome::crashed, "the plug-in crashed its worker: " + what);
    }
    answer.outcome = Outcome::failed;
    answer.message = Plain(line.rfind("error ", 0) == 0 ? line.substr(6) : "unexpected answer '" + line + "'");
    return answer;
}

}  // namespace matteforger
