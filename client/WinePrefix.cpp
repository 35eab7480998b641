#include "client/WinePrefix.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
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

int RunAndWait(const std::vector<std::string>& args, const std::vector<std::string>& environment)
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
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool SetUp(const fs::path& prefix, const std::string& loader, const std::vector<std::string>& environment,
           std::string* error)
{
    const fs::path ready = prefix / ".matteforger-ready";
    std::error_code ec;
    if (fs::exists(ready, ec)) return true;
    const fs::path home = prefix.parent_path();
    fs::create_directories(home, ec);
    if (ec) {
        *error = "cannot make " + home.string() + ": " + ec.message();
        return false;
    }
    const fs::path lockPath = home / "wine.lock";
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) {
        *error = "cannot open " + lockPath.string() + ": " + std::strerror(errno);
        return false;
    }
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "matteforger: waiting while another matteforger sets Wine up in %s\n", prefix.c_str());
        while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    bool ok = true;
    if (!fs::exists(ready, ec)) {
        std::fprintf(stderr, "matteforger: setting Wine up in %s for the first run (%s, once)\n", prefix.c_str(),
                     setupTakes);
        // The 64-bit loader makes the prefix both kinds of worker can use.
        const std::string boot = access("/usr/lib/wine/wine64", X_OK) == 0 ? "/usr/lib/wine/wine64" : loader;
        const int code = RunAndWait({boot, "wineboot", "-i"}, environment);
        if (code != 0) {
            *error = "cannot set Wine up in " + prefix.string() + " (wineboot " +
                     (code < 0 ? std::string("did not start") : "exit code " + std::to_string(code)) + ")";
            ok = false;
        } else {
            // The prefix holds a copy of every Windows file Wine has; as
            // links it takes a few MiB instead of more than a GiB. (Not for
            // root: a later Wine update would write through the links.)
            if (geteuid() != 0) LinkCopiesOf(prefix / "drive_c", copiedFrom);
            std::ofstream(ready) << "1\n";
        }
    }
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

bool PrepareWine(const std::string& loader, const std::vector<std::string>** environment, std::string* error)
{
    static std::once_flag once;
    static std::vector<std::string> prepared;
    static bool ok = false;
    static std::string why;
    std::call_once(once, [&loader] {
        std::vector<std::string> current;
        for (char** e = environ; *e != nullptr; ++e) current.emplace_back(*e);
        const char* given = std::getenv("WINEPREFIX");
        fs::path prefix;
        if (given == nullptr || given[0] == '\0') {
            const char* home = std::getenv("HOME");
            if (!Absolute(home)) {
                const passwd* user = getpwuid(getuid());
                home = user != nullptr ? user->pw_dir : nullptr;
            }
            prefix = OwnWinePrefix(std::getenv("XDG_CACHE_HOME"), home);
            if (prefix.empty()) {
                why = "no home folder for a Wine prefix: set HOME, XDG_CACHE_HOME or WINEPREFIX";
                return;
            }
        }
        prepared = WineEnvironment(current, prefix);
        ok = prefix.empty() || SetUp(prefix, loader, prepared, &why);
    });
    *environment = &prepared;
    if (!ok) *error = why;
    return ok;
}

}  // namespace matteforger
