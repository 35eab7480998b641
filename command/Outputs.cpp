#include "command/Outputs.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace matteforger {

namespace fs = std::filesystem;

void SplitSaveOptions(const std::string& given, std::string* name, std::string* options)
{
    const std::size_t open = given.rfind('[');
    if (given.size() > 2 && given.back() == ']' && open != std::string::npos && open > 0) {
        *name = given.substr(0, open);
        *options = given.substr(open + 1, given.size() - open - 2);
        return;
    }
    *name = given;
    options->clear();
}

bool FollowLinks(const std::string& path, std::string* target, std::string* why)
{
    fs::path at(path);
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(at, error);
        if (!fs::is_symlink(status)) {
            *target = at.string();
            return true;
        }
        const fs::path next = fs::read_symlink(at, error);
        if (error) {
            *why = error.message();
            return false;
        }
        at = next.is_absolute() ? next : (at.has_parent_path() ? at.parent_path() : fs::path(".")) / next;
        if (!fs::exists(fs::symlink_status(at, error))) {
            *why = "not writing through a symbolic link that leads nowhere (" + at.string() + ")";
            return false;
        }
    }
    *why = "too many levels of symbolic links";
    return false;
}

std::string ReplaceRefusal(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "";
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return "it is read-only (Permission denied)";
    if (access(path.c_str(), W_OK) != 0) return std::strerror(errno);
    return "";
}

std::string HostTag()
{
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host - 1);
    // FNV-1a: short, stable, and the same for every run on this host.
    std::uint32_t hash = 2166136261u;
    for (const char* p = host; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
    char tag[9];
    std::snprintf(tag, sizeof tag, "%08x", hash);
    return tag;
}

std::string TempName(const std::string& hostTag, long pid, unsigned n, const std::string& suffix)
{
    return ".matteforger-" + hostTag + "-" + std::to_string(pid) + "-" + std::to_string(n) +
           (suffix.empty() ? "" : "." + suffix);
}

long TempOwner(const std::string& name, const std::string& hostTag)
{
    const std::string start = ".matteforger-" + hostTag + "-";
    if (name.compare(0, start.size(), start) != 0) return -1;
    const char* p = name.c_str() + start.size();
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(p, &end, 10);
    if (end == p || *p < '1' || *p > '9' || errno != 0 || pid <= 0 || *end != '-') return -1;
    const char* n = end + 1;
    if (*n < '0' || *n > '9') return -1;
    std::strtoul(n, &end, 10);
    return *end == '\0' || *end == '.' ? pid : -1;
}

int SweepTemporaries(const std::string& folder, const std::string& hostTag)
{
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return 0;
    int removed = 0;
    while (const dirent* e = readdir(d)) {
        const long pid = TempOwner(e->d_name, hostTag);
        // Alive, or another user's (EPERM): not ours to judge.
        if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        removed += unlinkat(dirfd(d), e->d_name, 0) == 0;
    }
    closedir(d);
    return removed;
}

void KeepModeAndOwner(const struct stat& replaced, const std::string& file)
{
    // Owner first: a change of owner clears the set-id bits the mode then
    // restores. Set-id bits go only with their own owner.
    const bool owner = chown(file.c_str(), replaced.st_uid, replaced.st_gid) == 0;
    if (!owner) {
        const int ignored = chown(file.c_str(), static_cast<uid_t>(-1), replaced.st_gid);
        (void)ignored;
    }
    chmod(file.c_str(), replaced.st_mode & (owner ? 07777 : 01777));
}

}  // namespace matteforger
