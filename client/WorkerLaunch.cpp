#include "client/WorkerLaunch.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client/PathList.h"

namespace matteforger {

namespace {

// A program name as execvp would find it, looked up before fork so the child
// only has to exec.
std::string OnPath(const std::string& name)
{
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    for (std::string folder : SplitPathList(path ? path : "/usr/bin:/bin")) {
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return name;
}

}  // namespace

std::string WinePath(const std::string& linuxPath)
{
    std::string path = "Z:" + linuxPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

void PlainSignals()
{
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

bool LaunchWorker(const LaunchPlan& plan, Launched* launched, std::string* error)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        *error = std::string("cannot make pipes: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = std::string("cannot make pipes: ") + std::strerror(errno);
        close(in[0]);
        close(in[1]);
        return false;
    }
    const std::string loader = OnPath(plan.loader);
    std::vector<char*> argv = {const_cast<char*>(plan.loader.c_str())};
    for (const std::string& a : plan.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : plan.environment) envp.push_back(const_cast<char*>(e.c_str()));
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
        // worker behind.
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (plan.log >= 0) dup2(plan.log, 2);
        // Nothing else of the front end's: a kept worker outlives it, and
        // must not hold what it inherited (GIMP's pipes to its plug-in).
        close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
        setpgid(0, 0);
        // Not the caller's folder: nothing there is the worker's business.
        if (!plan.folder.empty() && chdir(plan.folder.c_str()) != 0) (void)!chdir("/");
        // Wine wants signals as a fresh process has them: a front end may
        // ignore or block some (GIMP's plug-in library does).
        PlainSignals();
        if (plan.endsWithStarter) {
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
        *error = "cannot run Wine (" + plan.loader + "): " + std::strerror(rc);
        return false;
    }
    launched->pid = pid;
    launched->toWorker = in[1];
    launched->fromWorker = out[0];
    return true;
}

}  // namespace matteforger
