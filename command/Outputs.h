// Where a result may go and how it gets there: the checks made before any
// picture is read, the folder opened once and everything after it done
// relative to that descriptor, the result written into a file no one can
// name until it is complete, and the sweep of temporaries that older
// versions, killed, left behind.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace matteforger {

// "out.jpg[Q=95]" -> "out.jpg" and "Q=95"; a name without brackets has none.
void SplitSaveOptions(const std::string& given, std::string* name, std::string* options);

// The folder a result lands in, opened (an O_PATH descriptor), and the
// file's name in it. Every folder on the way is opened from the one before
// without following links; a symbolic link, on the way or at the end, is
// followed only when LinkTrusted says so, whatever the system's
// protected_symlinks setting.
// Whether a link owned by `link`, in a folder owned by `folder`, may lead
// the caller: the caller's own, and root's in a folder root owns (the
// kernel's protected_symlinks rule for the folder's owner, narrowed to the
// one owner every user trusts). Another user's link is never followed, not
// even in that user's own folder: it would lead root anywhere.
bool LinkTrusted(uid_t link, uid_t folder);

class OutputPlace {
public:
    OutputPlace() = default;
    ~OutputPlace();
    OutputPlace(const OutputPlace&) = delete;
    OutputPlace& operator=(const OutputPlace&) = delete;
    // False with the reason: a link the rule refuses, one that leads
    // nowhere, links that loop, a folder on the way that is missing.
    bool Open(const std::string& path, std::string* why);
    int Folder() const { return folder_; }
    const std::string& Name() const { return name_; }
    // The file's path with links followed, for messages and comparisons.
    const std::string& Shown() const { return shown_; }
    std::string FolderShown() const;

private:
    int folder_ = -1;
    std::string name_, shown_;
};

// The file a write to `path` lands in (OutputPlace's rule). False with the
// reason when the rule refuses a link, a link leads nowhere or links loop.
bool FollowLinks(const std::string& path, std::string* target, std::string* why);

// Why the existing file `name` in `folder` (a descriptor, or AT_FDCWD for
// a path) must not be replaced, or "" when it may be (or does not exist).
// Read-only means no write permission at all, even for a user the system
// would let through.
std::string ReplaceRefusal(int folder, const std::string& name);
std::string ReplaceRefusal(const std::string& path);

// A result on its way: a file with no name in the output's folder (O_TMPFILE,
// mode 0600), or, where the file system has none, one under a random name
// made with O_EXCL, mode 0600. Publish gives it the replaced file's mode and
// owner (a new file: 0666 less the umask), links it under a random name and
// renames that over the output, all relative to the folder. Dropped
// unpublished, it leaves nothing behind.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // `suffix` (".png") ends a temporary name, for whoever finds one.
    bool Create(const OutputPlace& place, const std::string& suffix, std::string* why);
    int Descriptor() const { return fd_; }
    bool Publish(const OutputPlace& place, std::string* why);

private:
    int fd_ = -1;
    int folder_ = -1;    // not owned
    std::string named_;  // the temporary's name when it has one
    std::string suffix_;
};

// Temporary names are ".matteforger-<host>-<pid>-<n>.<suffix>", n random:
// short whatever the output's name, the suffix kept for whoever finds one,
// and the owner named so a later run on the same host can tell a dead one's.
std::string HostTag();
std::string TempName(const std::string& hostTag, long pid, std::uint64_t n, const std::string& suffix);
// The owner's process id when `name` is a temporary of this host, else -1.
long TempOwner(const std::string& name, const std::string& hostTag);
// Removes the caller's own temporaries in `folder` (a descriptor) whose
// process on this host is gone: what a run killed outright left there when
// the file system has no unnamed files, and what older versions left.
// Returns how many went.
int SweepTemporaries(int folder, const std::string& hostTag);

// Gives the file open as `fd` the mode of the file it replaces and, where
// the system allows it, its owner and group.
void KeepModeAndOwner(const struct stat& replaced, int fd);

}  // namespace matteforger
