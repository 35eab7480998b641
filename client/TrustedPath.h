// Plug-in folders and files that may be run from. A plug-in is code the
// worker runs as the user, so its file, and every folder from it up to /,
// must be owned by the user or root with no write for group or others (the
// rule ssh keeps for its own files). A symbolic link on the way is followed
// only when it is the user's or root's; every folder it leads through is
// checked as well.
#pragma once

#include <sys/types.h>

#include <string>

namespace matteforger {

enum class PathKind { file, folder };

// Why `path` may not be used as a plug-in file or folder of `user`'s;
// empty when it may. Names the file, folder or link at fault.
std::string UntrustedReason(const std::string& path, PathKind kind, uid_t user);

// Opens the plug-in file `path` once, checks it as UntrustedReason does on
// what was opened (every folder by descriptor, the file itself through its
// descriptor, so nothing can be swapped between the check and the open),
// and copies it as `name` into `folder` (a descriptor of a private folder of
// the caller's; `name` must not be there yet). What runs is then the copy:
// the file that was checked. False with the reason; no copy is left then.
bool CopyTrustedPlugin(const std::string& path, uid_t user, int folder, const std::string& name, std::string* why);

}  // namespace matteforger
