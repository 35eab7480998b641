#include "command/WorkerChoice.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "client/InstallLayout.h"
#include "client/PeMachine.h"

namespace matteforger {

namespace fs = std::filesystem;

Outcome ChooseWorker(const std::string& given, WorkerSetup* setup, PluginChoice* choice)
{
    // The workers and the default plug-in sit beside the command: in the
    // prefix it is installed in, or the build tree laid out the same way.
    const fs::path self = OwnExecutable();
    if (self.empty()) {
        std::fprintf(stderr, "matteforger: cannot find its own executable (is /proc mounted?)\n");
        return Outcome::internalError;
    }
    const fs::path prefix = PrefixAbove(self, commandLevels);
    choice->ours = given.empty();
    choice->name = given.empty() ? DefaultPlugin(prefix).string() : given;
    const std::string& path = choice->name;
    std::error_code ignored;
    if (fs::is_directory(path, ignored)) {
        std::fprintf(stderr, "matteforger: cannot use plug-in %s: it is a folder\n", path.c_str());
        return Outcome::badPlugin;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "matteforger: cannot use plug-in %s: %s\n", path.c_str(),
                     errno == ENOENT ? "no such file" : std::strerror(errno));
        return Outcome::badPlugin;
    }
    std::vector<std::uint8_t> head(4096);
    file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    std::string why;
    const PeMachine machine = ReadPeMachine(head.data(), static_cast<std::size_t>(file.gcount()), &why);
    if (machine == PeMachine::unknown) {
        std::fprintf(stderr, "matteforger: cannot use plug-in %s: %s\n", path.c_str(), why.c_str());
        return Outcome::badPlugin;
    }
    setup->machine = machine;
    setup->workerExe = WorkerExecutable(prefix, machine).string();
    if (access(setup->workerExe.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "matteforger: no %s worker for plug-in %s: %s is missing\n", MachineName(machine),
                     path.c_str(), setup->workerExe.c_str());
        return Outcome::badPlugin;
    }
    // The loader for the worker's kind, run directly so the worker is our own
    // child (signals and exit codes reach us), else whatever `wine` is.
    const char* loader = machine == PeMachine::x86 ? "/usr/lib/wine/wine" : "/usr/lib/wine/wine64";
    setup->wineLoader = access(loader, X_OK) == 0 ? loader : "wine";
    const fs::path real = fs::canonical(path, ignored);
    setup->plugin = real.empty() ? path : real.string();
    return Outcome::written;
}

WorkFolder::~WorkFolder()
{
    if (!link_.empty()) unlink(link_.c_str());
    if (!path_.empty()) rmdir(path_.c_str());
}

bool WorkFolder::Make(std::string* error)
{
    std::vector<std::string> bases;
    if (const char* own = std::getenv("MATTEFORGER_SHM_DIR")) bases.push_back(own);
    bases.push_back("/dev/shm");
    if (const char* tmp = std::getenv("TMPDIR")) bases.push_back(tmp);
    bases.push_back("/tmp");
    for (const std::string& base : bases) {
        std::error_code ignored;
        if (!fs::is_directory(base, ignored) || access(base.c_str(), W_OK) != 0) continue;
        std::string pattern = base + "/matteforger-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
            return true;
        }
    }
    *error = "cannot make a folder for shared memory in /dev/shm or the temporary folder";
    return false;
}

std::string WorkFolder::LinkPlugin(const std::string& plugin)
{
    // Its own name when that is plain and short, so a fault report names it.
    std::string name = fs::path(plugin).filename().string();
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') name.clear();
    if (name.empty() || name.size() > 64) name = "plugin.8bf";
    const std::string link = path_ + "/" + name;
    if (symlink(plugin.c_str(), link.c_str()) != 0) return plugin;
    link_ = link;
    return link;
}

}  // namespace matteforger
