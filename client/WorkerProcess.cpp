#include "client/WorkerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include "client/Clock.h"
#include "client/JobBlock.h"
#include "client/WinePrefix.h"
#include "client/WorkerLaunch.h"
#include "worker/Protocol.h"

namespace matteforger {

namespace {

// How long a worker may take to start: a first run in a new Wine prefix
// sets the prefix up, which takes a while.
constexpr double startSeconds = 120;
// After cancel, how long the plug-in has to notice before its worker ends.
constexpr double cancelGraceSeconds = 3;

// What a reused worker must share with the call that takes it: the loader,
// the entry point, the worker and the plug-in, each file down to its identity and time.
std::vector<std::string> Identity(const WorkerSetup& setup)
{
    std::vector<std::string> identity = {setup.wineLoader, "entry:" + setup.entryPoint};
    if (!setup.pluginIdentity.empty()) identity.push_back(setup.pluginIdentity);
    for (const std::string& path : {setup.workerExe, setup.plugin}) {
        if (path == setup.plugin && !setup.pluginIdentity.empty()) continue;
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
    // Read with plain calls: a process reaped between the two looks fails
    // the read with ESRCH, which Debian 13's file streams throw from.
    const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ESRCH;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    if (n <= 0) return n < 0 && errno == ESRCH;
    const std::string text(buffer, static_cast<std::size_t>(n));
    const std::size_t name = text.rfind(')');
    return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'Z';
}

std::string ExitWords(int code)
{
    if (code < 0) return "no exit code";
    if (code > 128) return "killed by signal " + std::to_string(code - 128);
    const std::string meaning = code != 0 ? mfprotocol::ExitMeaning(code) : "";
    return "exit code " + std::to_string(code) + (meaning.empty() ? "" : ": " + meaning);
}

}  // namespace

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
    replies_.Reset(-1);
    if (logFd_ >= 0) close(logFd_);
    shared_.Close();
    if (!folder_.empty()) {
        if (!logPath_.empty()) unlink(logPath_.c_str());
        rmdir(folder_.c_str());
    }
}

// A folder of the worker's own beside the call's, so that it can outlive the
// call when the worker is parked.
bool WorkerProcess::MakeFolder(std::string* error)
{
    // A worker that may be kept outlives the call, so its folder goes beside
    // the call's; one that dies with its starter stays inside the call's
    // folder, which a later run sweeps when the starter was killed.
    const std::string base = setup_.folder.substr(0, setup_.folder.rfind('/'));
    std::string pattern = setup_.endsWithStarter
                              ? setup_.folder + "/worker-XXXXXX"
                              : (base.empty() ? std::string("/tmp") : base) + "/matteforger-worker-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        *error = "cannot make a folder for the worker in " + Room() + ": " + std::strerror(errno);
        return false;
    }
    folder_ = pattern;
    logPath_ = folder_ + "/worker.log";
    return true;
}

bool WorkerProcess::Adopt(const ParkedWorker& parked)
{
    const bool alive = !Gone(parked.pid);
    if (!alive) close(parked.shared);
    if (!alive || !shared_.Adopt(parked.shared, parked.folder)) {
        // Its input closes with these: it quits.
        close(parked.toWorker);
        close(parked.fromWorker);
        return false;
    }
    folder_ = parked.folder;
    logPath_ = folder_.empty() ? "" : folder_ + "/worker.log";
    pid_ = parked.pid;
    toWorker_ = parked.toWorker;
    replies_.Reset(parked.fromWorker);
    child_ = false;
    ready_ = idle_ = true;
    exitCode_ = -1;
    return true;
}

bool WorkerProcess::Park()
{
    if (park_ == nullptr || pid_ <= 0 || !ready_ || !idle_ || toWorker_ < 0 || replies_.Descriptor() < 0 ||
        !replies_.Empty() || (setup_.cancelled != nullptr && setup_.cancelled->load()))
        return false;
    if (!shared_.Shrink() || !park_->Give({pid_, toWorker_, replies_.Descriptor(), shared_.Descriptor(), folder_}))
        return false;
    if (logFd_ >= 0) close(logFd_);
    logFd_ = -1;
    close(toWorker_);
    toWorker_ = -1;
    replies_.Reset(-1);
    close(shared_.Release());
    pid_ = -1;
    return true;
}

bool WorkerProcess::Start(std::string* error)
{
    const std::vector<std::string>* environment = nullptr;
    if (!PrepareWine(setup_.wineLoader, &environment, error, setup_.wineWatch)) return false;
    const char* setting = std::getenv("MATTEFORGER_IDLE_SECONDS");
    const int idle = setting != nullptr && *setting != '\0' ? IdleSeconds(setting) : setup_.idleSeconds;
    if (park_ == nullptr && idle > 0 && !setup_.endsWithStarter)
        park_ = std::make_unique<WorkerPark>(ParkName(Identity(setup_), *environment), idle);
    exitCode_ = -1;
    ready_ = idle_ = false;
    fresh_ = true;
    if (!shared_.Open()) {
        ParkedWorker parked;
        if (park_ != nullptr && park_->Take(&parked) && Adopt(parked)) return true;
        if (!MakeFolder(error) || !shared_.Create(folder_, error)) return false;
        // The worker's words go to a file without a name where the system
        // has them. With both files nameless the worker's folder holds
        // nothing: gone before the worker starts, so no kill can leave it.
        logFd_ = open(setup_.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (shared_.Nameless() && logFd_ >= 0 && rmdir(folder_.c_str()) == 0) {
            folder_.clear();
            logPath_.clear();
        }
    }
    return Launch(*environment, error);
}

bool WorkerProcess::Launch(const std::vector<std::string>& environment, std::string* error)
{
    // Else (or for a worker started after a kept one) a log with a name.
    if (logFd_ < 0) logFd_ = open(setup_.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (logFd_ < 0 && !logPath_.empty())
        logFd_ = open(logPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (logFd_ >= 0 && ftruncate(logFd_, 0) == 0) lseek(logFd_, 0, SEEK_SET);
    LaunchPlan plan;
    plan.loader = setup_.wineLoader;
    plan.arguments = {setup_.workerExe, WinePath(setup_.plugin), WinePath(shared_.Path())};
    if (!setup_.entryPoint.empty()) plan.arguments.push_back(setup_.entryPoint);
    plan.environment = environment;
    // The root: a folder nobody else can put a DLL in, whatever the caller's folder is.
    plan.folder = "/";
    plan.log = logFd_;
    plan.endsWithStarter = setup_.endsWithStarter;
    Launched launched;
    if (!LaunchWorker(plan, &launched, error)) return false;
    pid_ = launched.pid;
    child_ = true;
    toWorker_ = launched.toWorker;
    replies_.Reset(launched.fromWorker);
    return true;
}

bool WorkerProcess::Prepare(const JobRequest& request, JobBuffers* buffers, std::string* error)
{
    prepared_ = false;
    layout_ = SharedLayout(request);
    std::uint8_t* pixels = shared_.Open() ? shared_.Map(layout_.total, error) : nullptr;
    if (pixels == nullptr) {
        if (!shared_.Open()) *error = "the worker has no shared file";
        return false;
    }
    request_ = request;
    prepared_ = true;
    buffers->in = pixels;
    buffers->out = pixels + layout_.outAt;
    buffers->mask = request.selection ? pixels + layout_.maskAt : nullptr;
    buffers->layout = layout_;
    return true;
}

bool WorkerProcess::Commit(std::uint64_t bytes, std::string* error) { return shared_.Commit(bytes, error); }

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
    toWorker_ = -1;
    replies_.Reset(-1);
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
        for (ssize_t n; (n = pread(logFd_, chunk, sizeof chunk, at)) > 0; at += n)
            text.append(chunk, static_cast<std::size_t>(n));
    }
    std::istringstream log(text);
    std::string line, last;
    while (std::getline(log, line))
        if (!line.empty()) last = line;
    return last;
}

// The folder the work folders are made in (/dev/shm, or the user's choice):
// what a message names, never our own folders inside it.
std::string WorkerProcess::Room() const
{
    const std::size_t slash = setup_.folder.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : setup_.folder.substr(0, slash);
}

// The worker names files as Wine sees them: back to the names the user
// knows, our own files by what they are, Windows codes in words.
std::string WorkerProcess::Plain(std::string message) const
{
    const std::pair<std::string, std::string> names[] = {
        {WinePath(setup_.plugin), setup_.pluginName.empty() ? setup_.plugin : setup_.pluginName},
        {WinePath(shared_.Path()), "the shared memory in " + Room()},
        {WinePath(setup_.folder), "the work folder in " + Room()},
        {setup_.plugin, setup_.pluginName.empty() ? setup_.plugin : setup_.pluginName},
        {setup_.folder, "the work folder in " + Room()},
    };
    for (const auto& [wine, plain] : names) {
        if (wine.empty()) continue;
        for (std::size_t at = message.find(wine); at != std::string::npos; at = message.find(wine, at + plain.size()))
            message.replace(at, wine.size(), plain);
    }
    return WordsForWindowsCodes(message);
}

WorkerAnswer WorkerProcess::Run(const ProgressFn& onProgress, const std::function<bool()>& cancelled,
                                double timeoutSeconds)
{
    RunOptions options;
    options.dialog = true;
    return Run(options, onProgress, cancelled, timeoutSeconds);
}

WorkerAnswer WorkerProcess::Run(const RunOptions& options, const ProgressFn& onProgress,
                                const std::function<bool()>& cancelled, double timeoutSeconds)
{
    WorkerAnswer answer;
    std::string error;
    if (!prepared_ || shared_.Block() == nullptr) {
        answer.message = "no job was prepared";
        return answer;
    }
    if (options.haveSettings && options.settings.size() > mfprotocol::maxSettingsBytes) {
        answer.message = "the settings to replay are " + std::to_string(options.settings.size()) +
                         " bytes, more than a worker takes (" + std::to_string(mfprotocol::maxSettingsBytes) + ")";
        return answer;
    }
    if (shared_.Committed() < layout_.total && !shared_.Commit(layout_.total, &error)) {
        answer.message = "no room for the picture in " + Room() + ": " + error;
        return answer;
    }
    mfshared::Block* block = shared_.Block();
    DescribeJob(request_, layout_, block);
    block->progressDone.store(0);
    block->progressTotal.store(0);
    block->cancel.store(0);
    std::int32_t shownDone = -1, shownTotal = -1;
    auto poll = [&, block] {
        const std::int32_t total = block->progressTotal.load(std::memory_order_relaxed);
        const std::int32_t done = block->progressDone.load(std::memory_order_relaxed);
        if (onProgress && (done != shownDone || total != shownTotal)) onProgress(done, total);
        shownDone = done;
        shownTotal = total;
        return false;
    };
    mfprotocol::Run run;
    run.bytes = shared_.Length();
    run.dialog = options.dialog;
    run.parameters = options.parameters || fresh_;
    fresh_ = false;
    run.haveSettings = options.haveSettings;
    run.settings = options.settings;
    answer = Exchange(mfprotocol::Line(run), poll, cancelled, timeoutSeconds);
    if (answer.outcome == WorkerOutcome::done) poll();
    return answer;
}

WorkerAnswer WorkerProcess::About(const std::function<bool()>& cancelled)
{
    return Exchange(mfprotocol::Line(mfprotocol::About{}), nullptr, cancelled, 0);
}

WorkerAnswer WorkerProcess::Exchange(const std::string& command, const std::function<bool()>& poll,
                                     const std::function<bool()>& cancelled, double timeoutSeconds)
{
    WorkerAnswer answer;
    std::string line;
    auto ended = [&](WorkerOutcome outcome, const std::string& what) {
        Reap(true);
        answer.outcome = outcome;
        answer.exitCode = exitCode_;
        answer.message = what;
        const std::string tail = LogTail();
        if (!tail.empty() && outcome != WorkerOutcome::cannotStart) answer.message += "; its last words: " + tail;
        answer.message = Plain(answer.message);
        if (toWorker_ >= 0) close(toWorker_);
        toWorker_ = -1;
        replies_.Reset(-1);
        return answer;
    };
    if (pid_ <= 0) return ended(WorkerOutcome::cannotStart, "the worker is not running");
    // One that ended while it waited for this picture (killed, or the OOM
    // killer) never saw it: a new one takes the picture.
    if (ready_ && Reap(false) >= 0) {
        Kill();
        std::string error;
        if (!Start(&error)) return ended(WorkerOutcome::cannotStart, error);
    }
    const auto cancelNow = [&cancelled] { return cancelled && cancelled(); };

    // A worker that ends before it reads the job never saw the picture
    // either: one new worker is tried.
    for (bool retried = false;; retried = true) {
        // A Wine start can fail without a word when it meets a Wine server
        // that is shutting down: such a start is tried again, twice at most.
        for (int attempt = 0; !ready_; ++attempt) {
            const ReplyReader::Wait w = replies_.Next(&line, Now() + startSeconds, cancelNow);
            if (w == ReplyReader::Wait::ended && attempt < 2 && LogTail().empty()) {
                Kill();
                usleep(200000);
                std::string error;
                if (Start(&error)) continue;
                return ended(WorkerOutcome::cannotStart, error);
            }
            if (w == ReplyReader::Wait::stopped) {
                Kill();
                answer.outcome = WorkerOutcome::cancelled;
                return answer;
            }
            if (w == ReplyReader::Wait::timedOut) {
                Kill();
                return ended(WorkerOutcome::cannotStart, "the worker did not start within " +
                                                             std::to_string(static_cast<int>(startSeconds)) + " s");
            }
            const std::optional<mfprotocol::Reply> reply =
                w == ReplyReader::Wait::line ? mfprotocol::ParseReply(line) : std::nullopt;
            if (const auto* ready = reply ? std::get_if<mfprotocol::Ready>(&*reply) : nullptr) {
                if (ready->version != mfprotocol::version) {
                    Kill();
                    return ended(WorkerOutcome::cannotStart,
                                 "its worker " + setup_.workerExe + " speaks version " +
                                     std::to_string(ready->version) + " of the worker protocol, this program version " +
                                     std::to_string(mfprotocol::version) + " (a half-upgraded install?)");
                }
                ready_ = true;
                continue;
            }
            std::string reason;
            if (const auto* fail = reply ? std::get_if<mfprotocol::Fail>(&*reply) : nullptr) reason = fail->reason;
            if (reason.empty()) {
                Reap(true);
                reason = "the worker ended before it was ready (" + ExitWords(exitCode_) + ")";
                const std::string tail = LogTail();
                if (!tail.empty()) reason += ": " + tail;
            }
            return ended(WorkerOutcome::cannotStart, reason);
        }

        idle_ = false;
        if (write(toWorker_, command.data(), command.size()) == static_cast<ssize_t>(command.size())) break;
        if (retried) return ended(WorkerOutcome::crashed, "the worker stopped listening");
        Kill();
        std::string error;
        if (!Start(&error)) return ended(WorkerOutcome::cannotStart, error);
    }

    // A cancel is passed on once; the plug-in then has a grace period to stop.
    bool cancelSent = false;
    double cancelUntil = 0;
    const auto watch = [&] {
        if (poll && poll()) return true;
        if (!cancelNow()) return false;
        if (!cancelSent) {
            cancelSent = true;
            cancelUntil = Now() + cancelGraceSeconds;
            if (shared_.Block() != nullptr) shared_.Block()->cancel.store(1);
            return false;
        }
        return Now() > cancelUntil;
    };
    const double deadline = timeoutSeconds > 0 ? Now() + timeoutSeconds : 0;
    // What the filter left comes before its done.
    std::optional<mfprotocol::Reply> reply;
    ReplyReader::Wait w;
    for (;;) {
        w = replies_.Next(&line, deadline, watch);
        if (w != ReplyReader::Wait::line) break;
        reply = mfprotocol::ParseReply(line);
        if (auto* wrote = reply ? std::get_if<mfprotocol::Wrote>(&*reply) : nullptr)
            answer.settings = std::move(wrote->settings);
        else if (const auto* said = reply ? std::get_if<mfprotocol::Said>(&*reply) : nullptr) answer.said = said->words;
        else if (const auto* lacked = reply ? std::get_if<mfprotocol::Lacked>(&*reply) : nullptr)
            answer.missing.push_back(lacked->what);
        else break;
    }
    if (w == ReplyReader::Wait::timedOut) {
        Kill();
        answer.outcome = WorkerOutcome::hung;
        answer.exitCode = exitCode_;
        char text[160];
        std::snprintf(text, sizeof text, "the plug-in did not finish within %g s; its worker was ended",
                      timeoutSeconds);
        answer.message = text;
        return answer;
    }
    if (w == ReplyReader::Wait::stopped) {
        Kill();
        answer.outcome = WorkerOutcome::cancelled;
        answer.exitCode = exitCode_;
        answer.message = "the plug-in did not stop when asked; its worker was ended";
        return answer;
    }
    if (w == ReplyReader::Wait::ended) {
        Reap(true);
        return ended(WorkerOutcome::crashed, "the worker ended during the run (" + ExitWords(exitCode_) + ")");
    }
    if (const auto* done = reply ? std::get_if<mfprotocol::Done>(&*reply) : nullptr) {
        idle_ = true;
        answer.outcome = WorkerOutcome::done;
        answer.result = done->result;
        return answer;
    }
    if (const auto* fault = reply ? std::get_if<mfprotocol::Fault>(&*reply) : nullptr)
        return ended(WorkerOutcome::crashed, "the plug-in crashed its worker: " + mfprotocol::Describe(*fault));
    answer.outcome = WorkerOutcome::failed;
    if (const auto* error = reply ? std::get_if<mfprotocol::Error>(&*reply) : nullptr)
        answer.message = Plain(error->reason);
    else answer.message = "unexpected answer '" + (line.size() > 200 ? line.substr(0, 200) + "..." : line) + "'";
    return answer;
}

}  // namespace matteforger
