/*
 * Resolves an output path to an open folder descriptor and a file name, then moves a finished
 * result onto that name in one step. OutputPlace::Open walks the path part by part, following only
 * the links LinkTrusted allows. OutputFile borrows the resulting folder: Create makes the
 * temporary there, the caller fills it through Descriptor, and Publish sets mode and owner and
 * renames it. The OutputPlace must outlive the OutputFile, whose destructor still uses the folder.
 * TempName and TempOwner write and read one name format, which lets SweepTemporaries tell whose
 * leftovers it finds.
 */
#include "command/Outputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace matteforger {

namespace {

// Splits at slashes and drops empty parts: "/a//b/" gives "a" and "b". The leading slash is lost
// too, so callers test for an absolute path themselves.
std::deque<std::string> Parts(const std::string& path)
{
    std::deque<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

void Close(int* fd)
{
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

std::uint64_t Random64()
{
    std::uint64_t n = 0;
    while (getrandom(&n, sizeof n, 0) != static_cast<ssize_t>(sizeof n))
        if (errno != EINTR) std::abort();  // no randomness: no safe name either
    return n;
}

// The process's umask, as the kernel reports it: setting it to read it
// would race with files other threads make.
mode_t Umask()
{
    // Read once, on first use; a umask changed later is not noticed. 022 stands when /proc cannot
    // be read or has no such line.
    static const mode_t mask = [] {
        std::FILE* status = std::fopen("/proc/self/status", "re");
        unsigned value = 022;
        char line[256];
        while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
            if (std::sscanf(line, "Umask: %o", &value) == 1) break;
        if (status != nullptr) std::fclose(status);
        return static_cast<mode_t>(value & 0777);
    }();
    return mask;
}

}  // namespace

// Root's link passes only when the folder is root's too; a link of the caller's own passes in
// whatever folder it lies.
bool LinkTrusted(uid_t link, uid_t folder) { return link == geteuid() || (link == folder && link == 0); }

void SplitSaveOptions(const std::string& given, std::string* name, std::string* options)
{
    // The last '[' counts, so "a[1][Q=5]" splits into "a[1]" and "Q=5". For "out.jpg[Q=95]" the
    // bracket is at 7 of 13 characters, and the options are the 13 - 7 - 2 = 4 characters after
    // it. A name that starts with its only bracket, such as "[x]", is left whole.
    const std::size_t open = given.rfind('[');
    if (given.size() > 2 && given.back() == ']' && open != std::string::npos && open > 0) {
        *name = given.substr(0, open);
        *options = given.substr(open + 1, given.size() - open - 2);
        return;
    }
    *name = given;
    options->clear();
}

OutputPlace::~OutputPlace() { Close(&folder_); }

// "a/b/out.png" gives "a/b", "/out.png" gives "/" and "out.png" gives ".".
std::string OutputPlace::FolderShown() const
{
    const std::size_t slash = shown_.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : shown_.substr(0, slash);
}

// Walks the path with `dir` as the folder reached so far and `rest` as the parts still to go; a
// link's target is put at the front of `rest` and walked by the same rules. `dir` belongs to this
// function until the end, where folder_ takes it over; each failure after it is opened goes
// through `fail`, which closes it and leaves folder_ at -1.
bool OutputPlace::Open(const std::string& path, std::string* why)
{
    Close(&folder_);
    std::deque<std::string> rest = Parts(path);
    const bool absolute = !path.empty() && path[0] == '/';
    int dir = open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string shown = absolute ? "/" : "";
    // How many parts at the end of `rest` are the path's own; the others
    // came from links.
    std::size_t own = rest.size();
    std::string leaf;
    auto fail = [&](const std::string& reason) {
        if (dir >= 0) close(dir);
        *why = reason;
        return false;
    };
    if (dir < 0) return fail(std::strerror(errno));
    if (rest.empty()) return fail("no file name");
    for (int hops = 0; !rest.empty();) {
        const std::string part = rest.front();
        // With "a/l/f" and l a link to "x/y", `rest` becomes x, y, f while `own` is 1: x (3 left)
        // and y (2 left) come from the link, f (1 left) is the path's own. So a missing f is a new
        // file, but a missing y is a link that leads nowhere.
        const bool fromLink = rest.size() > own;
        rest.pop_front();
        own = std::min(own, rest.size());
        const bool last = rest.empty();
        if (part == "." && !last) continue;
        // The entry itself, link or not, held open so what is checked is
        // what is read.
        const int entry = openat(dir, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (entry < 0) {
            if (errno == ENOENT && fromLink)
                return fail("not writing through a symbolic link that leads nowhere (" + shown + part + ")");
            if (errno == ENOENT && last) {
                leaf = part;
                break;  // a new file
            }
            if (errno == ENOENT) return fail("no such folder " + shown + part);
            return fail(shown + part + ": " + std::strerror(errno));
        }
        struct stat st;
        if (fstat(entry, &st) != 0) {
            close(entry);
            return fail(std::strerror(errno));
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat holder;
            // If the holder's owner cannot be read, no root folder is assumed, which leaves only
            // the caller's own links to follow.
            if (fstat(dir, &holder) != 0) holder.st_uid = static_cast<uid_t>(-1);
            if (!LinkTrusted(st.st_uid, holder.st_uid)) {
                close(entry);
                return fail("not writing through the symbolic link " + shown + part + ": it belongs to user " +
                            std::to_string(st.st_uid) +
                            "; only your own links, and root's in root's folders, are "
                            "followed");
            }
            // Counted over the whole walk, not per part, so links that point at each other end
            // here at the 41st.
            if (++hops > 40) {
                close(entry);
                return fail("too many levels of symbolic links");
            }
            char to[PATH_MAX];
            // The empty name reads the link already held in `entry`, the one whose owner was
            // checked, even if its name has since been given to something else.
            const ssize_t n = readlinkat(entry, "", to, sizeof to);
            close(entry);
            // A target that fills the buffer may have been cut short, so it is refused as well.
            if (n <= 0 || n >= static_cast<ssize_t>(sizeof to)) return fail(shown + part + ": unreadable link");
            const std::string target(to, static_cast<std::size_t>(n));
            std::deque<std::string> more = Parts(target);
            if (more.empty()) return fail(shown + part + ": empty link");
            // A relative target goes on from `dir`, the folder that holds the link; only an
            // absolute one starts again from the root.
            rest.insert(rest.begin(), more.begin(), more.end());
            if (target[0] == '/') {
                close(dir);
                dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                shown = "/";
                if (dir < 0) return fail(std::strerror(errno));
            }
            continue;
        }
        // The last entry exists and is no link. Its kind is not looked at here: an existing folder
        // passes as a leaf and is left to ReplaceRefusal.
        if (last) {
            close(entry);
            leaf = part;
            break;
        }
        if (!S_ISDIR(st.st_mode)) {
            close(entry);
            return fail(shown + part + " is not a folder");
        }
        close(dir);
        dir = entry;
        shown += part + "/";
    }
    // A path that ends in "." or ".." gets this far because both can be opened like other entries.
    if (leaf.empty() || leaf == "." || leaf == "..") return fail("names a folder, not a file");
    folder_ = dir;
    name_ = leaf;
    shown_ = shown + leaf;
    return true;
}

// The folder is closed again on return, so the target is a name for comparing and showing; a write
// has to open its own OutputPlace.
bool FollowLinks(const std::string& path, std::string* target, std::string* why)
{
    OutputPlace place;
    if (!place.Open(path, why)) return false;
    *target = place.Shown();
    return true;
}

std::string ReplaceRefusal(int folder, const std::string& name)
{
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, 0) != 0) return "";
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    // Tested apart from faccessat, which lets root write to a file of mode 0444.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return "it is read-only (Permission denied)";
    if (faccessat(folder, name.c_str(), W_OK, 0) != 0) return std::strerror(errno);
    return "";
}

std::string ReplaceRefusal(const std::string& path) { return ReplaceRefusal(AT_FDCWD, path); }

OutputFile::~OutputFile()
{
    if (!named_.empty()) unlinkat(folder_, named_.c_str(), 0);
    Close(&fd_);
}

// Tries an unnamed file first and falls back to a named one. named_ stays empty in the first case,
// which tells Publish to link the file and the destructor that there is no name to remove.
bool OutputFile::Create(const OutputPlace& place, const std::string& suffix, std::string* why)
{
    folder_ = place.Folder();
    suffix_ = suffix;
    fd_ = openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) return true;
    // These errors are taken to mean that unnamed files are not supported here; others, such as a
    // folder without write permission, end the attempt at once.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        *why = std::strerror(errno);
        return false;
    }
    for (int tries = 0; tries < 16; ++tries) {
        // TempName adds its own dot, so the suffix goes in without one: ".png" as "png".
        const std::string name = TempName(HostTag(), getpid(), Random64(), suffix.empty() ? "" : suffix.substr(1));
        fd_ = openat(folder_, name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            named_ = name;
            return true;
        }
        if (errno != EEXIST) break;
    }
    *why = std::strerror(errno);
    return false;
}

bool OutputFile::Publish(const OutputPlace& place, std::string* why)
{
    // Mode and owner are set before the rename, so the output never appears under its name with
    // the temporary's 0600. AT_SYMLINK_NOFOLLOW and S_ISREG keep a link or device from lending its
    // mode.
    struct stat replaced;
    if (fstatat(folder_, place.Name().c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(replaced.st_mode))
        KeepModeAndOwner(replaced, fd_);
    else fchmod(fd_, 0666 & ~Umask());
    if (named_.empty()) {
        // A name for the unnamed file, one no one could have guessed or
        // taken before us; then renamed over the output.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        for (int tries = 0; tries < 16 && named_.empty(); ++tries) {
            const std::string name =
                TempName(HostTag(), getpid(), Random64(), suffix_.empty() ? "" : suffix_.substr(1));
            // linkat cannot replace an existing name, which is why the file is linked under a
            // temporary name and then renamed. The second form does without /proc but usually
            // needs a privilege.
            if (linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
                linkat(fd_, "", folder_, name.c_str(), AT_EMPTY_PATH) == 0)
                named_ = name;
            else if (errno != EEXIST) {
                *why = std::strerror(errno);
                return false;
            }
        }
        if (named_.empty()) {
            *why = std::strerror(EEXIST);
            return false;
        }
    }
    if (renameat(folder_, named_.c_str(), folder_, place.Name().c_str()) != 0) {
        *why = std::strerror(errno);
        return false;  // the destructor removes the temporary
    }
    // The temporary name is gone after the rename, so the destructor must have nothing left to
    // unlink.
    named_.clear();
    return true;
}

std::string HostTag()
{
    // One byte more than gethostname may fill, and zeroed, so the name ends in a null even when
    // cut. An empty name hashes to "811c9dc5".
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host - 1);
    // FNV-1a: short, stable, and the same for every run on this host.
    std::uint32_t hash = 2166136261u;
    for (const char* p = host; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
    char tag[9];
    std::snprintf(tag, sizeof tag, "%08x", hash);
    return tag;
}

std::string TempName(const std::string& hostTag, long pid, std::uint64_t n, const std::string& suffix)
{
    return ".matteforger-" + hostTag + "-" + std::to_string(pid) + "-" + std::to_string(n) +
           (suffix.empty() ? "" : "." + suffix);
}

// The reverse of TempName: with the tag "811c9dc5", ".matteforger-811c9dc5-42-7.png" gives 42.
long TempOwner(const std::string& name, const std::string& hostTag)
{
    const std::string start = ".matteforger-" + hostTag + "-";
    if (name.compare(0, start.size(), start) != 0) return -1;
    const char* p = name.c_str() + start.size();
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(p, &end, 10);
    // strtol would also take leading blanks, a sign or zeros, which TempName never writes, so the
    // first character must be 1 to 9.
    if (end == p || *p < '1' || *p > '9' || errno != 0 || pid <= 0 || *end != '-') return -1;
    const char* n = end + 1;
    if (*n < '0' || *n > '9') return -1;
    std::strtoull(n, &end, 10);
    return *end == '\0' || *end == '.' ? pid : -1;
}

int SweepTemporaries(int folder, const std::string& hostTag)
{
    // Opened afresh because a folder held with O_PATH, as OutputPlace holds it, cannot be listed.
    // Once fdopendir succeeds, closedir closes this descriptor.
    const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return 0;
    }
    int removed = 0;
    while (const dirent* e = readdir(d)) {
        const long pid = TempOwner(e->d_name, hostTag);
        // Alive, or another user's (EPERM): not ours to judge.
        if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        // Only what the caller made: another user's name is theirs.
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != geteuid()) continue;
        removed += unlinkat(dirfd(d), e->d_name, 0) == 0;
    }
    closedir(d);
    return removed;
}

void KeepModeAndOwner(const struct stat& replaced, int fd)
{
    // Owner first: a change of owner clears the set-id bits the mode then
    // restores. Set-id bits go only with their own owner.
    const bool owner = fchown(fd, replaced.st_uid, replaced.st_gid) == 0;
    if (!owner) {
        // The owner stays as it is (-1) and only the group is tried, which an ordinary user may
        // set to a group of their own.
        const int ignored = fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
        (void)ignored;
    }
    // Without the owner the mask 01777 drops both set-id bits: 04755 becomes 0755.
    fchmod(fd, replaced.st_mode & (owner ? 07777 : 01777));
}

}  // namespace matteforger
