// A scratch folder for tests of the plug-in trust rule: somewhere every
// folder up to / is the user's or root's alone. The build tree usually is;
// a clone under /tmp is not (anyone may write /tmp), so the home folder or
// /run is tried next. Empty when none is.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/TrustedPath.h"

namespace testing_support {

inline std::filesystem::path TrustedScratchBase()
{
    std::vector<std::filesystem::path> candidates = {
        std::filesystem::read_symlink("/proc/self/exe").parent_path()};
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') candidates.emplace_back(home);
    candidates.emplace_back("/run");
    for (const std::filesystem::path& c : candidates)
        if (access(c.c_str(), W_OK) == 0 &&
            matteforger::UntrustedReason(c.string(), matteforger::PathKind::folder, geteuid()).empty())
            return c;
    return {};
}

}  // namespace testing_support
