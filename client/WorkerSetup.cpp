/*
 * Turns a plug-in path into what it takes to run it under Wine, and manages the temporary folders
 * such runs use. PrepareWorker reads the plug-in's machine type first, because both the worker
 * executable and the loader are chosen from it. Folder creation and stale folder removal walk the
 * same list of bases and share one naming scheme, so a change to either must be made in both.
 */
#include "client/WorkerSetup.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "client/InstallLayout.h"

namespace matteforger {

namespace {

bool IsFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool ReadPluginMachine(const std::string& path, PeMachine* machine, std::string* why)
{
    *machine = PeMachine::unknown;
    if (IsFolder(path)) {
        *why = "it is a folder";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *why = errno == ENOENT ? "no such file" : std::strerror(errno);
        return false;
    }
    // The headers must lie within the first 4096 bytes. A shorter file is no error here: gcount
    // passes on the bytes really read.
    std::vector<std::uint8_t> head(4096);
    file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    *machine = ReadPeMachine(head.data(), static_cast<std::size_t>(file.gcount()), why);
    return *machine != PeMachine::unknown;
}

std::string WineLoaderFor(PeMachine machine)
{
    const char* loader = machine == PeMachine::x86 ? "/usr/lib/wine/wine" : "/usr/lib/wine/wine64";
    return access(loader, X_OK) == 0 ? loader : "wine";
}

bool PrepareWorker(const std::string& plugin, const std::filesystem::path& prefix, WorkerSetup* setup,
                   std::string* error)
{
    std::string why;
    if (!ReadPluginMachine(plugin, &setup->machine, &why)) {
        *error = "cannot use plug-in " + plugin + ": " + why;
        return false;
    }
    setup->workerExe = WorkerExecutable(prefix, setup->machine).string();
    if (access(setup->workerExe.c_str(), R_OK) != 0) {
        *error = std::string("no ") + MachineName(setup->machine) + " worker for plug-in " + plugin + ": " +
                 setup->workerExe + " is missing";
        return false;
    }
    setup->wineLoader = WineLoaderFor(setup->machine);
    // With a null buffer realpath allocates the result, hence the free below. An absolute path
    // matters to LinkPlugin, since a relative symlink target is resolved from the link's folder,
    // not the current directory.
    char* real = realpath(plugin.c_str(), nullptr);
    setup->plugin = real ? real : plugin;
    std::free(real);
    return true;
}

std::vector<std::string> WorkFolderBases()
{
    std::vector<std::string> bases;
    if (const char* own = std::getenv("MATTEFORGER_SHM_DIR")) bases.push_back(own);
    bases.push_back("/dev/shm");
    if (const char* tmp = std::getenv("TMPDIR")) bases.push_back(tmp);
    bases.push_back("/tmp");
    return bases;
}

std::string MakeWorkFolder(std::string* error, const std::string& owner)
{
    // With owner "gimp" and process 4242 the folder becomes matteforger-gimp-4242- plus six random
    // characters. Without an owner there is no process id in the name, and RemoveStaleWorkFolders
    // has nothing to match.
    const std::string tag = owner.empty() ? "" : owner + "-" + std::to_string(getpid()) + "-";
    for (const std::string& base : WorkFolderBases()) {
        if (!IsFolder(base) || access(base.c_str(), W_OK) != 0) continue;
        std::string pattern = base + "/matteforger-" + tag + "XXXXXX";
        // mkdtemp writes the chosen name over the X's in place, so pattern is then the real path.
        // On failure the next base is tried.
        if (mkdtemp(pattern.data()) != nullptr) return pattern;
    }
    *error = "cannot make a folder for shared memory in /dev/shm or the temporary folder";
    return "";
}

int RemoveStaleWorkFolders(const std::string& owner)
{
    const std::string start = "matteforger-" + owner + "-";
    int removed = 0;
    for (const std::string& base : WorkFolderBases()) {
        std::error_code error;
        // A base that cannot be opened sets the error code and yields an empty range, so it is
        // skipped.
        for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
            const std::string name = entry.path().filename().string();
            struct stat st;
            // Only a real folder of this user's: never one someone else made under such a name.
            if (name.compare(0, start.size(), start) != 0 || lstat(entry.path().c_str(), &st) != 0 ||
                !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
                continue;
            // Parsing stops at the dash after the process id: "4242-aB3xYz" gives 4242.
            const long pid = std::strtol(name.c_str() + start.size(), nullptr, 10);
            // Signal 0 only tests for existence. ESRCH alone proves the process gone; EPERM means
            // it lives under another user, so its folder stays.
            if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
            removed += std::filesystem::remove_all(entry.path(), error) > 0;
        }
    }
    return removed;
}

std::string PlainPluginName(const std::string& plugin)
{
    const std::size_t slash = plugin.rfind('/');
    std::string name = slash == std::string::npos ? plugin : plugin.substr(slash + 1);
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') name.clear();
    // Empty also covers a path that ends in a slash.
    if (name.empty() || name.size() > 64) name = "plugin.8bf";
    return name;
}

std::string LinkPlugin(const std::string& folder, const std::string& plugin)
{
    const std::string link = folder + "/" + PlainPluginName(plugin);
    return symlink(plugin.c_str(), link.c_str()) == 0 ? link : plugin;
}

}  // namespace matteforger
