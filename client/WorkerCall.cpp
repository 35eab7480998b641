/*
 * Gets a plug-in ready for a worker and clears up after the call. Prepare fills setup_ step by
 * step and stops at the first problem; the folder and the link or copy made by then are noted in
 * setup_.folder and link_, from which the destructor removes them. A link or copy named in
 * setup_.plugin therefore lasts only as long as the object.
 */
#include "client/WorkerCall.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "client/TrustedPath.h"

namespace matteforger {

namespace {

// The copy's bytes, for a kept worker's identity: each call's copy is a new
// file, but the same bytes make the same plug-in.
std::string ContentIdentity(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return "";
    // FNV-1a over the bytes, with the size beside it: a 1234-byte copy gives "copy:1234:" and
    // sixteen hex digits.
    std::uint64_t hash = 1469598103934665603ull, size = 0;
    unsigned char buffer[1 << 16];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0; size += static_cast<std::uint64_t>(n))
        for (ssize_t i = 0; i < n; ++i) hash = (hash ^ buffer[i]) * 1099511628211ull;
    close(fd);
    char text[64];
    std::snprintf(text, sizeof text, "copy:%llu:%016llx", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace

WorkerCall::Problem WorkerCall::Prepare(const std::string& plugin, const std::filesystem::path& prefix,
                                        const std::string& owner, std::string* error, Source source)
{
    setup_.pluginName = plugin;
    if (!PrepareWorker(plugin, prefix, &setup_, error)) return Problem::plugin;
    // What runs killed outright (SIGKILL, the OOM killer, GIMP's cancel) left.
    RemoveStaleWorkFolders(owner);
    setup_.folder = MakeWorkFolder(error, owner);
    if (setup_.folder.empty()) return Problem::folder;
    if (source == Source::trustedCopy) {
        const int folder = open(setup_.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        std::string why;
        const std::string name = PlainPluginName(plugin);
        const bool copied = folder >= 0 && CopyTrustedPlugin(plugin, geteuid(), folder, name, &why);
        if (folder >= 0) close(folder);
        // `why` is still empty when the folder did not open, as the copy was then never tried.
        if (!copied) {
            *error = "cannot use plug-in " + plugin + ": " + (why.empty() ? "its work folder cannot be opened" : why);
            return Problem::plugin;
        }
        link_ = setup_.folder + "/" + name;
        setup_.plugin = link_;
        setup_.pluginIdentity = ContentIdentity(link_);
        return Problem::none;
    }
    const std::string linked = LinkPlugin(setup_.folder, setup_.plugin);
    // LinkPlugin may hand back the path it was given. link_ must then stay empty, or the
    // destructor would unlink the user's own plug-in.
    if (linked != setup_.plugin) link_ = linked;
    setup_.plugin = linked;
    return Problem::none;
}

WorkerCall::~WorkerCall()
{
    // The link goes first, as rmdir takes only an empty folder.
    if (!link_.empty()) unlink(link_.c_str());
    if (!setup_.folder.empty()) rmdir(setup_.folder.c_str());
}

}  // namespace matteforger
