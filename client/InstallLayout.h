// Where the Windows side of the Linux front ends lives. An install prefix P
// holds the command as P/bin/matteforger, the GIMP plug-in as
// P/lib/gimp/2.0/plug-ins/matteforger/matteforger, and the workers and the
// plug-in they load by default in P/lib/matteforger/{win32,win64}/. Each
// front end finds them from its own executable's place, never through a path
// fixed at build time; the build tree is laid out the same way.
#pragma once

#include <filesystem>

#include "client/PeMachine.h"

namespace matteforger {

// The running program's own file (/proc/self/exe), symbolic links resolved.
std::filesystem::path OwnExecutable();

// The prefix an executable stands in: `levels` folders above the folder that
// holds it (see the front ends' constants below).
std::filesystem::path PrefixAbove(const std::filesystem::path& executable, int levels);

// How far each front end's executable sits below the prefix.
inline constexpr int commandLevels = 1;  // P/bin/matteforger
inline constexpr int gimpLevels = 5;     // P/lib/gimp/2.0/plug-ins/matteforger/matteforger

// P/lib/matteforger, and the folder of one architecture in it.
std::filesystem::path WindowsSideFolder(const std::filesystem::path& prefix);
std::filesystem::path ArchFolder(const std::filesystem::path& prefix, PeMachine machine);

// The worker for a plug-in of that machine, and the plug-in used by default.
std::filesystem::path WorkerExecutable(const std::filesystem::path& prefix, PeMachine machine);
std::filesystem::path DefaultPlugin(const std::filesystem::path& prefix);

}  // namespace matteforger
