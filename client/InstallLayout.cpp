/*
 * Derives paths by joining names onto a prefix; apart from OwnExecutable, which asks the system
 * for the running file, nothing here checks that a path exists.
 */
#include "client/InstallLayout.h"

#include <system_error>

namespace matteforger {

std::filesystem::path OwnExecutable()
{
    std::error_code error;
    std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", error);
    return error ? std::filesystem::path() : self;
}

std::filesystem::path PrefixAbove(const std::filesystem::path& executable, int levels)
{
    std::filesystem::path folder = executable.parent_path();
    // With levels 1, P/bin/matteforger starts at P/bin and ends at P.
    for (int i = 0; i < levels; ++i) folder = folder.parent_path();
    return folder;
}

std::filesystem::path WindowsSideFolder(const std::filesystem::path& prefix) { return prefix / "lib" / "matteforger"; }

std::filesystem::path ArchFolder(const std::filesystem::path& prefix, PeMachine machine)
{
    // Any machine but x86, unknown included, gets the win64 folder.
    return WindowsSideFolder(prefix) / (machine == PeMachine::x86 ? "win32" : "win64");
}

std::filesystem::path WorkerExecutable(const std::filesystem::path& prefix, PeMachine machine)
{
    return ArchFolder(prefix, machine) / "mfworker.exe";
}

std::filesystem::path DefaultPlugin(const std::filesystem::path& prefix)
{
    return ArchFolder(prefix, PeMachine::x64) / "Matteforger.8bf";
}

}  // namespace matteforger
