#include "client/WinePrefix.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>

#include "client/TerminalText.h"

extern char** environ;

namespace matteforger {

namespace fs = std::filesystem;

namespace {

bool Absolute(const char* path) { return path != nullptr && path[0] == '/'; }

bool SameBytes(const fs::path& a, const fs::path& b)
{
    std::error_code error;
    if (fs::file_size(a, error) != fs::file_size(b, error) || error) return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 16), q(1 << 16);
    while (x && y) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), static_cast<std::size_t>(x.gcount())) != 0)
            return false;
    }
    return x.eof() && y.eof();
}

// Where Debian's Wine keeps the Windows files it copies into a new prefix.
const std::vector<fs::path> copiedFrom = {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows",
                                          "/usr/lib/i386-linux-gnu/wine/i386-windows"};

// What a first setup takes here, for the notice (wineboot on an idle machine).
constexpr const char* setupTakes = "about 15 seconds";

// Left in the prefix once it is set up.
constexpr const char* readyMark = ".matteforger-ready";

void Tell(const SetupWatch& watch, const std::string& text)
{
    if (watch.notice) watch.notice(text);
    else std::fprintf(stderr, "matteforger: %s\n", EscapeControls(text).c_str());
}

void Tick(const SetupWatch& watch)
{
    if (watch.tick) watch.tick();
}

int RunAndWait(const std::vector<std::string>& args, const std::vector<std::string>& environment,
               const SetupWatch& watch)
{
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    for (;;) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) return -1;
        Tick(watch);
        usleep(100000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Why a folder (or file) of the setup, fstat-ed as `st`, is not the
// user's own to use; empty when it is.
std::string NotOwn(const struct stat& st, bool folder)
{
    if (folder != S_ISDIR(st.st_mode)) return folder ? "it is not a folder" : "it is not a plain file";
    if (st.st_uid != geteuid()) return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & 022) != 0) return "others may write to it";
    return "";
}

}  // namespace

int OpenOwnCacheFolder(const fs::path& home, std::string* error)
{
    std::error_code ec;
    fs::create_directories(home.parent_path(), ec);
    if (ec) {
        *error = "cannot make " + home.parent_path().string() + ": " + ec.message();
        return -1;
    }
    if (mkdir(home.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot make " + home.string() + ": " + std::strerror(errno);
        return -1;
    }
    int fd = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 && errno == ELOOP && lstat(home.c_str(), &st) == 0 && st.st_uid == geteuid())
        fd = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open the cache folder " + home.string() + ": " +
                 (errno == ELOOP || errno == ENOTDIR ? "it is a link of another user's or not a folder"
                                                     : std::strerror(errno));
        return -1;
    }
    const std::string why = fstat(fd, &st) == 0 ? NotOwn(st, true) : std::strerror(errno);
    if (!why.empty()) {
        close(fd);
        *error = "cannot use the cache folder " + home.string() + ": " + why +
                 "; remove it, or set XDG_CACHE_HOME (or WINEPREFIX) to a folder of your own";
        return -1;
    }
    return fd;
}

namespace {

// The prefix inside the cache folder, made (0700, before Wine makes it with
// the umask's mode) when `make` and missing. -1 with the reason when it is
// missing (and not made) or not the user's alone.
int OpenPrefix(int home, const fs::path& prefix, bool make, std::string* error)
{
    const char* const name = "wine";
    if (make && mkdirat(home, name, 0700) != 0 && errno != EEXIST) {
        *error = "cannot make " + prefix.string() + ": " + std::strerror(errno);
        return -1;
    }
    // A link here was put by the user (the folder is theirs alone), so it is followed.
    const int fd = openat(home, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT || make) *error = "cannot open the Wine prefix " + prefix.string() + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st;
    const std::string why = fstat(fd, &st) == 0 ? NotOwn(st, true) : std::strerror(errno);
    if (!why.empty()) {
        close(fd);
        *error = "cannot use the Wine prefix " + prefix.string() + ": " + why + "; remove it (rm -rf " +
                 QuoteName(prefix.string()) + ") or set WINEPREFIX to a prefix of your own";
        return -1;
    }
    return fd;
}

// Set up already: the mark we leave last, the user's own file.
bool Ready(int prefix)
{
    struct stat st;
    return fstatat(prefix, readyMark, &st, AT_SYMLINK_NOFOLLOW) == 0 && NotOwn(st, false).empty();
}

bool SetUpIn(int home, const fs::path& prefix, const std::string& loader, const std::vector<std::string>& environment,
             std::string* error, const SetupWatch& watch)
{
    const int before = OpenPrefix(home, prefix, false, error);
    if (before < 0 && !error->empty()) return false;
    const bool ready = before >= 0 && Ready(before);
    if (before >= 0) close(before);
    if (ready) return true;
    // Never through a link: whoever planted one would have us make or
    // truncate the file it names.
    const int lock = openat(home, "wine.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    if (lock < 0 || fstat(lock, &st) != 0 || !NotOwn(st, false).empty()) {
        *error = "cannot open " + (prefix.parent_path() / "wine.lock").string() + ": " +
                 (lock < 0 ? (errno == ELOOP ? std::string("it is a symbolic link; remove it") : std::strerror(errno))
                           : NotOwn(st, false) + "; remove it");
        if (lock >= 0) close(lock);
        return false;
    }
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        Tell(watch, "waiting while another matteforger sets Wine up in " + prefix.string());
        while (flock(lock, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
            Tick(watch);
            usleep(100000);
        }
    }
    const int folder = OpenPrefix(home, prefix, true, error);
    bool ok = folder >= 0;
    if (ok && !Ready(folder)) {
        Tell(watch, "setting Wine up in " + prefix.string() + " for the first run (" + setupTakes + ", once)");
        // The 64-bit loader makes the prefix both kinds of worker can use.
        const std::string boot = access("/usr/lib/wine/wine64", X_OK) == 0 ? "/usr/lib/wine/wine64" : loader;
        const int code = RunAndWait({boot, "wineboot", "-i"}, environment, watch);
        if (code != 0) {
            *error = "cannot set Wine up in " + prefix.string() + " (wineboot " +
                     (code < 0 ? std::string("did not start") : "exit code " + std::to_string(code)) + ")";
            ok = false;
        } else {
            // The prefix holds a copy of every Windows file Wine has; as
            // links it takes a few MiB instead of more than a GiB. (Not for
            // root: a later Wine update would write through the links.)
            if (geteuid() != 0) LinkCopiesOf(prefix / "drive_c", copiedFrom);
            const int mark = openat(folder, readyMark, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (mark >= 0) {
                ok = write(mark, "1\n", 2) == 2;
                close(mark);
            }
        }
    }
    if (folder >= 0) close(folder);
    close(lock);
    return ok;
}

}  // namespace

fs::path OwnWinePrefix(const char* xdgCacheHome, const char* home)
{
    if (Absolute(xdgCacheHome)) return fs::path(xdgCacheHome) / "matteforger" / "wine";
    if (Absolute(home)) return fs::path(home) / ".cache" / "matteforger" / "wine";
    return {};
}

fs::path OwnCacheFolder()
{
    const char* home = std::getenv("HOME");
    if (!Absolute(home)) {
        const passwd* user = getpwuid(getuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    const fs::path prefix = OwnWinePrefix(std::getenv("XDG_CACHE_HOME"), home);
    return prefix.empty() ? prefix : prefix.parent_path();
}

std::vector<std::string> WineEnvironment(const std::vector<std::string>& environment, const fs::path& prefix)
{
    struct Default {
        const char* name;
        const char* value;
    };
    // No debug chatter; no offer to install .NET or the browser engine, no
    // menu entries or file associations made for the user.
    const Default defaults[] = {{"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"}};
    std::vector<std::string> out;
    bool have[2] = {false, false};
    for (const std::string& e : environment) {
        if (!prefix.empty() && e.rfind("WINEPREFIX=", 0) == 0) continue;
        // Wine 10 as Debian builds it aborts at start when TMPDIR is set at all.
        if (e.rfind("TMPDIR=", 0) == 0) continue;
        for (int i = 0; i < 2; ++i)
            if (e.rfind(std::string(defaults[i].name) + "=", 0) == 0) have[i] = true;
        out.push_back(e);
    }
    for (int i = 0; i < 2; ++i)
        if (!have[i]) out.push_back(std::string(defaults[i].name) + "=" + defaults[i].value);
    if (!prefix.empty()) out.push_back("WINEPREFIX=" + prefix.string());
    return out;
}

std::uintmax_t LinkCopiesOf(const fs::path& folder, const std::vector<fs::path>& sources)
{
    std::uintmax_t saved = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const fs::path copy = it->path();
        fs::path original;
        for (const fs::path& source : sources)
            if (fs::is_regular_file(source / copy.filename(), ec) && SameBytes(copy, source / copy.filename())) {
                original = source / copy.filename();
                break;
            }
        if (original.empty()) continue;
        const std::uintmax_t bytes = fs::file_size(copy, ec);
        // A link beside it first, then renamed over it: the copy is never missing.
        const fs::path link = copy.string() + ".mf-link";
        fs::remove(link, ec);
        fs::create_symlink(original, link, ec);
        if (ec) continue;
        fs::rename(link, copy, ec);
        if (ec) {
            fs::remove(link, ec);
            continue;
        }
        saved += bytes;
    }
    return saved;
}

bool SetUpOwnPrefix(const fs::path& prefix, const std::string& loader, const std::vector<std::string>& environment,
                    std::string* error, const SetupWatch& watch)
{
    error->clear();
    const int home = OpenOwnCacheFolder(prefix.parent_path(), error);
    if (home < 0) return false;
    const bool ok = SetUpIn(home, prefix, loader, environment, error, watch);
    close(home);
    return ok;
}

bool PrepareWine(const std::string& loader, const std::vector<std::string>** environment, std::string* error,
                 const SetupWatch& watch)
{
    static std::once_flag once;
    static std::vector<std::string> prepared;
    static bool ok = false;
    static std::string why;
    std::call_once(once, [&loader, &watch] {
        std::vector<std::string> current;
        for (char** e = environ; *e != nullptr; ++e) current.emplace_back(*e);
        const char* given = std::getenv("WINEPREFIX");
        fs::path prefix;
        if (given == nullptr || given[0] == '\0') {
            const fs::path cache = OwnCacheFolder();
            if (cache.empty()) {
                why = "no home folder for a Wine prefix: set HOME, XDG_CACHE_HOME or WINEPREFIX";
                return;
            }
            prefix = cache / "wine";
        }
        prepared = WineEnvironment(current, prefix);
        // A prefix the user named is Wine's to set up, at the first start.
        std::error_code ec;
        if (prefix.empty() && !fs::exists(fs::path(given) / "system.reg", ec))
            Tell(watch, std::string("Wine sets up ") + given + " for its first run (" + setupTakes + ", once)");
        ok = prefix.empty() || SetUpOwnPrefix(prefix, loader, prepared, &why, watch);
    });
    *environment = &prepared;
    if (!ok) *error = why;
    return ok;
}

}  // namespace matteforger
