/*
 * Packs a filter's settings into one checked block of bytes and moves that block to and from disk.
 * Writing encodes first and then stores the block; reading loads the whole file into memory and
 * then decodes it. Decoding compares the name and size kept in the block with those of the plug-in
 * the caller passes, which IdentifyPlugin can fill in from a path. Failures come back as false
 * with a reason in why.
 */
#include "client/SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "worker/Protocol.h"

namespace matteforger {

namespace {

constexpr char magic[8] = {'M', 'F', 'S', 'E', 'T', 'T', 'N', 'G'};
constexpr std::uint32_t formatVersion = 1;
// A file name and the settings a worker takes, with room to spare.
constexpr std::uint64_t largestFile = mfprotocol::maxSettingsBytes + 4096;

void Put(std::vector<std::uint8_t>* out, std::uint64_t value, int bytes)
{
    // Shifts out the lowest byte first, whatever the machine's own byte order: 258 in 4 bytes
    // becomes 2, 1, 0, 0.
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A cursor over a byte vector that it refers to but does not copy, so the vector must outlive it.
// A Get or Take that asks for more than is left fails and leaves the position where it was.
class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    bool Get(int n, std::uint64_t* value)
    {
        if (!Has(static_cast<std::uint64_t>(n))) return false;
        *value = 0;
        for (int i = 0; i < n; ++i) *value |= std::uint64_t{bytes_[at_ + i]} << (8 * i);
        at_ += static_cast<std::size_t>(n);
        return true;
    }
    bool Take(std::uint64_t n, const std::uint8_t** p)
    {
        if (!Has(n)) return false;
        *p = bytes_.data() + at_;
        at_ += static_cast<std::size_t>(n);
        return true;
    }
    bool AtEnd() const { return at_ == bytes_.size(); }

private:
    // Subtracts rather than adding n to at_: at_ never passes the size, so the difference cannot
    // wrap, while a sum with a huge n could.
    bool Has(std::uint64_t n) const { return n <= bytes_.size() - at_; }
    const std::vector<std::uint8_t>& bytes_;
    std::size_t at_ = 0;
};

std::string Describe(const PluginIdentity& plugin)
{
    return plugin.fileName + " (" + std::to_string(plugin.size) + " bytes)";
}

bool Fail(std::string* why, std::string what)
{
    *why = std::move(what);
    return false;
}

}  // namespace

bool IdentifyPlugin(const std::string& path, PluginIdentity* identity, std::string* why)
{
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0) return Fail(why, std::strerror(errno));
    // Keeps what follows the last slash, so "/a/b" gives "b"; a path without a slash is taken
    // whole.
    const std::size_t slash = path.rfind('/');
    identity->fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    identity->size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

std::vector<std::uint8_t> EncodeSettings(const PluginIdentity& plugin, const std::vector<std::uint8_t>& settings)
{
    // The fixed fields take 28 bytes, so a 5-byte name with 10 bytes of settings makes 43. The
    // order must match the reads in DecodeSettings.
    std::vector<std::uint8_t> out(magic, magic + sizeof magic);
    Put(&out, formatVersion, 4);
    Put(&out, plugin.fileName.size(), 4);
    out.insert(out.end(), plugin.fileName.begin(), plugin.fileName.end());
    Put(&out, plugin.size, 8);
    Put(&out, settings.size(), 4);
    out.insert(out.end(), settings.begin(), settings.end());
    return out;
}

bool DecodeSettings(const std::vector<std::uint8_t>& bytes, const PluginIdentity& plugin,
                    std::vector<std::uint8_t>* settings, std::string* why)
{
    Reader r(bytes);
    const std::uint8_t* p = nullptr;
    std::uint64_t version = 0, nameLength = 0, size = 0, length = 0;
    if (!r.Take(sizeof magic, &p) || std::memcmp(p, magic, sizeof magic) != 0)
        return Fail(why, "not a settings file of matteforger's (--save-settings writes them)");
    // When the bytes end before the version, Get leaves it at 0, and the message reports version
    // 0.
    if (!r.Get(4, &version) || version != formatVersion)
        return Fail(why, "a settings file of format version " + std::to_string(version) + "; this program reads " +
                             std::to_string(formatVersion));
    const std::uint8_t* name = nullptr;
    // The order matters: each length is read and held to its limit before Take uses it, and AtEnd
    // then refuses extra bytes. After this p points at the settings, no longer at the magic.
    if (!r.Get(4, &nameLength) || nameLength > 4096 || !r.Take(nameLength, &name) || !r.Get(8, &size) ||
        !r.Get(4, &length) || length > mfprotocol::maxSettingsBytes || !r.Take(length, &p) || !r.AtEnd())
        return Fail(why, "the settings file is damaged or cut short");
    const PluginIdentity saved = {std::string(reinterpret_cast<const char*>(name), nameLength), size};
    if (saved.fileName != plugin.fileName || saved.size != plugin.size)
        return Fail(why, "these settings were saved for plug-in " + Describe(saved) + ", not for " + Describe(plugin));
    // Reached only after every check, so a refused file leaves the caller's settings as they were.
    settings->assign(p, p + length);
    return true;
}

bool ReadSettingsFile(const std::string& path, const PluginIdentity& plugin, std::vector<std::uint8_t>* settings,
                      std::string* why)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Fail(why, std::strerror(errno));
    struct stat st = {};
    std::vector<std::uint8_t> bytes;
    // The size is limited before the buffer is allocated from it.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= largestFile;
    if (!ok) {
        close(fd);
        return Fail(why, "not a settings file (not a plain file, or far too large for one)");
    }
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // One read may return fewer bytes than asked, so it goes on until the size fstat gave is
    // reached; an early end, as when the file shrank meanwhile, leaves got short and is refused
    // below.
    while (got < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    if (got != bytes.size()) return Fail(why, "it could not be read whole");
    return DecodeSettings(bytes, plugin, settings, why);
}

bool WriteSettingsFile(const std::string& path, const PluginIdentity& plugin, const std::vector<std::uint8_t>& settings,
                       std::string* why)
{
    const std::vector<std::uint8_t> bytes = EncodeSettings(plugin, settings);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
    if (fd < 0)
        return Fail(why, errno == ELOOP ? "it is a symbolic link, which is not followed" : std::strerror(errno));
    std::size_t put = 0;
    while (put < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + put, bytes.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        put += static_cast<std::size_t>(n);
    }
    // Kept before close, which may set errno itself; the message below then names the write's
    // error if bytes are missing, else the one from close.
    const int writeErrno = errno;
    const bool closed = close(fd) == 0;
    if (put != bytes.size() || !closed) return Fail(why, std::strerror(put != bytes.size() ? writeErrno : errno));
    return true;
}

}  // namespace matteforger
