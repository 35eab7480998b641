// Where a result may go and how it gets there: the checks made before any
// picture is read, the short temporary name beside the output, and the
// sweep of temporaries a killed run left behind.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace matteforger {

// "out.jpg[Q=95]" -> "out.jpg" and "Q=95"; a name without brackets has none.
void SplitSaveOptions(const std::string& given, std::string* name, std::string* options);

// The file a write to `path` lands in: symbolic links followed, as cp does.
// False with the reason when a link leads nowhere or links loop.
bool FollowLinks(const std::string& path, std::string* target, std::string* why);

// Why the existing file `path` must not be replaced, or "" when it may be
// (or does not exist). Read-only means no write permission at all, even
// for a user the system would let through.
std::string ReplaceRefusal(const std::string& path);

// Temporary outputs are named ".matteforger-<host>-<pid>-<n>.<suffix>":
// short whatever the output's name, the suffix kept for the saver, and the
// owner named so a later run on the same host can tell a dead one's.
std::string HostTag();
std::string TempName(const std::string& hostTag, long pid, unsigned n, const std::string& suffix);
// The owner's process id when `name` is a temporary of this host, else -1.
long TempOwner(const std::string& name, const std::string& hostTag);
// Removes the temporaries in `folder` whose owner on this host is gone.
// Returns how many went.
int SweepTemporaries(const std::string& folder, const std::string& hostTag);

// Gives `file` the mode of the file it replaces and, where the system
// allows it, its owner and group.
void KeepModeAndOwner(const struct stat& replaced, const std::string& file);

}  // namespace matteforger
