/*
 * Decides whether a plug-in path may be used, and copies a plug-in file that passed. Both entry
 * points go through OpenChecked, which walks the path from / one part at a time, holding a
 * descriptor of the folder reached and opening the next part relative to it, so a folder renamed
 * or replaced behind the walk cannot redirect it. Links are resolved by putting their target's
 * parts back in the queue of parts still to walk. The descriptor returned is the very one that was
 * checked, and the copy reads from it without opening the path again.
 */
#include "client/TrustedPath.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

namespace matteforger {

namespace {

// A descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void Reset(int fd = -1)
    {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }
    int Get() const { return fd_; }
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// What is wrong with an owner and mode for `user`, empty when nothing.
std::string OwnerAndMode(const struct stat& st, uid_t user)
{
    // Root is accepted beside the user. The mode is judged by its write bits alone, so a sticky
    // folder such as /tmp (1777) is refused too.
    if (st.st_uid != user && st.st_uid != 0) return "belongs to uid " + std::to_string(st.st_uid);
    if ((st.st_mode & S_IWOTH) != 0) return "may be written by anyone";
    if ((st.st_mode & S_IWGRP) != 0) return "may be written by its group";
    return "";
}

// Empty parts are dropped, so "/a//b/" gives a, b. With `front` the parts go ahead of those still
// waiting: a link to "x/y" met with "c" left makes the queue x, y, c.
void Split(const std::string& path, std::deque<std::string>* parts, bool front)
{
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at) found.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    if (front)
        parts->insert(parts->begin(), found.begin(), found.end());
    else
        parts->insert(parts->end(), found.begin(), found.end());
}

std::string Join(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Walks `path` from / with every folder reached checked by descriptor, and
// opens what it names (checked too). Returns the open descriptor, or -1
// with the reason.
int OpenChecked(const std::string& path, PathKind kind, uid_t user, std::string* why)
{
    std::string absolute = path;
    if (path.empty()) {
        *why = "no name given";
        return -1;
    }
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            *why = "cannot find the current folder: " + std::string(std::strerror(errno));
            return -1;
        }
        absolute = Join(cwd, path);
    }
    // The folder reached so far: its descriptor, and its path for messages.
    Fd folder;
    std::string where;
    // Takes over `fd` whether or not the folder passes. The old folder is closed only here, after
    // openat has used it to reach the new one.
    auto enter = [&folder, &where, user, why](int fd, const std::string& name) {
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            *why = name + ": " + std::strerror(errno);
            if (fd >= 0) close(fd);
            return false;
        }
        folder.Reset(fd);
        where = name;
        const std::string wrong = OwnerAndMode(st, user);
        if (!wrong.empty()) *why = "the folder " + name + " " + wrong;
        return wrong.empty();
    };
    // O_PATH asks for no read permission on the folder itself, so folders that may only be passed
    // through can still be walked and fstat-ed.
    auto root = [&enter] { return enter(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), "/"); };
    if (!root()) return -1;

    std::deque<std::string> parts;
    Split(absolute, &parts, false);
    int links = 0;
    std::string name = ".";  // what is opened at the end, in `folder`
    while (!parts.empty()) {
        const std::string part = parts.front();
        parts.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            // Links are already resolved in `where`, so cutting its last part names the real
            // parent: "/a/b" becomes "/a", and "/a" becomes "/".
            const std::size_t slash = where.rfind('/');
            if (!enter(openat(folder.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC),
                       slash == 0 || slash == std::string::npos ? "/" : where.substr(0, slash)))
                return -1;
            continue;
        }
        const std::string here = Join(where, part);
        struct stat st;
        if (fstatat(folder.Get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            *why = here + ": " + (errno == ENOENT ? std::string("no such file or folder") : std::strerror(errno));
            return -1;
        }
        if (S_ISLNK(st.st_mode)) {
            // Only the link's owner counts; its mode bits say nothing on Linux. What it leads to
            // is checked as the walk goes on.
            if (st.st_uid != user && st.st_uid != 0) {
                *why = here + " is a link of uid " + std::to_string(st.st_uid) + "'s";
                return -1;
            }
            char target[PATH_MAX];
            const ssize_t n = readlinkat(folder.Get(), part.c_str(), target, sizeof target - 1);
            // The limit ends a loop of links: the 41st one fails.
            if (n <= 0 || ++links > 40) {
                *why = here + ": " + (n <= 0 ? std::strerror(errno) : "too many links");
                return -1;
            }
            const std::string to(target, static_cast<std::size_t>(n));
            Split(to, &parts, true);
            // A relative target goes on from the folder that holds the link; an absolute one
            // starts again from /.
            if (to[0] == '/' && !root()) return -1;
            continue;
        }
        // The last part may be a file, so it is left for the final open. A path ending in "." or
        // ".." never gets here and keeps `name` as ".", the folder reached.
        if (parts.empty()) {
            name = part;
            break;
        }
        if (!enter(openat(folder.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), here))
            return -1;
    }
    // The last one never through a link: the walk resolved them all, so a
    // link here now is one that was swapped in since.
    const std::string shown = name == "." ? where : Join(where, name);
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer, and O_NOCTTY from gaining a
    // controlling terminal; the type is known only after the fstat.
    const int flags = kind == PathKind::folder ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK | O_NOCTTY;
    Fd opened(openat(folder.Get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (opened.Get() < 0 || fstat(opened.Get(), &st) != 0) {
        *why = shown + ": " + (errno == ENOTDIR ? "not a folder" : std::strerror(errno));
        return -1;
    }
    if (kind == PathKind::file && !S_ISREG(st.st_mode)) {
        *why = shown + " is not a plain file";
        return -1;
    }
    const std::string wrong = OwnerAndMode(st, user);
    if (!wrong.empty()) {
        *why = shown + " " + wrong;
        return -1;
    }
    return opened.Release();
}

}  // namespace

std::string UntrustedReason(const std::string& path, PathKind kind, uid_t user)
{
    std::string why;
    const int fd = OpenChecked(path, kind, user, &why);
    if (fd >= 0) close(fd);
    return why;
}

bool CopyTrustedPlugin(const std::string& path, uid_t user, int folder, const std::string& name, std::string* why)
{
    const Fd from(OpenChecked(path, PathKind::file, user, why));
    if (from.Get() < 0) return false;
    // Blocking reads from here on (it is a plain file).
    fcntl(from.Get(), F_SETFL, fcntl(from.Get(), F_GETFL) & ~O_NONBLOCK);
    // O_EXCL makes an existing `name` an error, so the unlinkat below can only remove a copy begun
    // here.
    const Fd to(openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (to.Get() < 0) {
        *why = "cannot make the copy " + name + ": " + std::strerror(errno);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = read(from.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return true;
        ssize_t written = 0;
        // A write may take less than asked: after 40000 of 65536 bytes the next starts at 40000
        // with 25536 left. A failed read skips this loop and is reported below.
        while (n > 0 && written < n) {
            const ssize_t w = write(to.Get(), buffer.data() + written, static_cast<std::size_t>(n - written));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            written += w;
        }
        if (n < 0 || written < n) {
            *why = "cannot copy " + path + ": " + std::strerror(errno);
            unlinkat(folder, name.c_str(), 0);
            return false;
        }
    }
}

}  // namespace matteforger
