#include "client/SharedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "worker/SharedBlock.h"

namespace matteforger {

namespace {

constexpr std::uint64_t page = 4096;

std::uint64_t Pages(std::uint64_t bytes) { return (mfshared::headerBytes + bytes + page - 1) / page * page; }

std::string ByDescriptor(int fd) { return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd); }

}  // namespace

SharedFile::~SharedFile() { Close(); }

void SharedFile::Close()
{
    Unmap();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!nameless_ && !path_.empty()) unlink(path_.c_str());
    path_.clear();
    committed_ = 0;
}

bool SharedFile::InMemory()
{
    static const bool inMemory = [] {
        if (std::getenv("MATTEFORGER_SHM_DIR") != nullptr) return false;
        const int fd = memfd_create("matteforger-probe", MFD_CLOEXEC);
        if (fd < 0) return false;
        close(fd);
        return true;
    }();
    return inMemory;
}

// The file loses its name the moment it is made: whatever ends this process
// (SIGKILL included), its memory goes back with the last mapping and no file
// is left to hold it. Without /proc it keeps its name until the destructor,
// and a later run sweeps the folder (RemoveStaleWorkFolders).
bool SharedFile::Create(const std::string& folder, std::string* error)
{
    folder_ = folder;
    if (InMemory()) {
        fd_ = memfd_create("matteforger-shared", MFD_CLOEXEC);
        if (fd_ < 0) {
            lackedRoom_ = errno == ENOMEM || errno == EMFILE || errno == ENFILE;
            *error = std::string("cannot make shared memory: ") + std::strerror(errno);
            return false;
        }
        folder_ = "memory";
        path_ = ByDescriptor(fd_);
        nameless_ = true;
        return Map(0, error) != nullptr;
    }
    // Messages name the folder the user chose, not the worker's own in it.
    folder_ = folder.substr(0, folder.rfind('/'));
    path_ = folder + "/shared";
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        lackedRoom_ = errno == ENOSPC || errno == EDQUOT;
        *error = "cannot make the shared file " + path_ + ": " + std::strerror(errno);
        path_.clear();
        return false;
    }
    const std::string viaProc = ByDescriptor(fd_);
    struct stat seen, own;
    if (stat(viaProc.c_str(), &seen) == 0 && fstat(fd_, &own) == 0 && seen.st_ino == own.st_ino &&
        unlink(path_.c_str()) == 0) {
        path_ = viaProc;
        nameless_ = true;
    }
    // The worker maps the file as it is when it starts a job: a first page now.
    return Map(0, error) != nullptr;
}

bool SharedFile::Adopt(int fd, const std::string& folder)
{
    struct stat st = {};
    void* map = MAP_FAILED;
    if (fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= mfshared::headerBytes)
        map = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        close(fd);
        return false;
    }
    madvise(map, static_cast<std::size_t>(st.st_size), MADV_DONTFORK);
    fd_ = fd;
    folder_ = folder.empty() ? "memory" : folder;
    map_ = static_cast<std::uint8_t*>(map);
    mapBytes_ = committed_ = static_cast<std::uint64_t>(st.st_size);
    // Its name has gone (with its folder, when that is empty): a worker
    // started again after this one opens it through our own descriptor.
    path_ = folder + "/shared";
    nameless_ = folder.empty() || access(path_.c_str(), F_OK) != 0;
    if (nameless_) path_ = ByDescriptor(fd_);
    return true;
}

std::uint8_t* SharedFile::Map(std::uint64_t bytes, std::string* error)
{
    const std::uint64_t want = Pages(bytes);
    if (committed_ < mfshared::headerBytes) {
        const int rc = posix_fallocate(fd_, 0, static_cast<off_t>(mfshared::headerBytes));
        lackedRoom_ = rc != 0;
        if (rc != 0) {
            *error = "no room for the shared file's first page in " + folder_ + ": " + std::strerror(rc);
            return nullptr;
        }
        committed_ = mfshared::headerBytes;
    }
    if (want != mapBytes_) {
        // Past the file's end until Commit reaches there: untouched, it costs nothing.
        Unmap();
        void* map = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (map == MAP_FAILED) {
            *error = "cannot map " + std::to_string(want >> 20) + " MiB of shared memory: " + std::strerror(errno);
            return nullptr;
        }
        // Not copied into a park this process starts.
        madvise(map, want, MADV_DONTFORK);
        map_ = static_cast<std::uint8_t*>(map);
        mapBytes_ = want;
    }
    mfshared::Block* block = Block();
    std::memset(static_cast<void*>(block), 0, sizeof *block);
    block->magic = mfshared::blockMagic;
    block->version = static_cast<std::uint32_t>(mfprotocol::version);
    return Pixels();
}

bool SharedFile::Commit(std::uint64_t bytes, std::string* error)
{
    std::uint64_t want = Pages(bytes);
    if (want > mapBytes_) want = mapBytes_;
    if (want <= committed_) return true;
    const int rc = posix_fallocate(fd_, static_cast<off_t>(committed_), static_cast<off_t>(want - committed_));
    lackedRoom_ = rc != 0;
    if (rc != 0) {
        // What did get allocated stays counted until it is given back.
        struct stat st;
        if (fstat(fd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > committed_)
            committed_ = static_cast<std::uint64_t>(st.st_size);
        *error = std::strerror(rc);
        return false;
    }
    committed_ = want;
    return true;
}

std::uint64_t SharedFile::Committed() const
{
    return committed_ > mfshared::headerBytes ? committed_ - mfshared::headerBytes : 0;
}

void SharedFile::GiveBack()
{
    if (fd_ >= 0 && committed_ > mfshared::headerBytes &&
        ftruncate(fd_, static_cast<off_t>(mfshared::headerBytes)) == 0)
        committed_ = mfshared::headerBytes;
}

bool SharedFile::Shrink()
{
    // An idle worker keeps no picture's memory: the worker touches nothing
    // of the file until the next job, which grows it again first.
    Unmap();
    const bool cut = fd_ >= 0 && ftruncate(fd_, static_cast<off_t>(mfshared::headerBytes)) == 0;
    committed_ = mfshared::headerBytes;
    return cut;
}

int SharedFile::Release()
{
    Unmap();
    const int fd = fd_;
    fd_ = -1;
    path_.clear();
    return fd;
}

mfshared::Block* SharedFile::Block() const { return reinterpret_cast<mfshared::Block*>(map_); }

std::uint8_t* SharedFile::Pixels() const { return map_ == nullptr ? nullptr : map_ + mfshared::headerBytes; }

void SharedFile::Unmap()
{
    if (map_ != nullptr) munmap(map_, mapBytes_);
    map_ = nullptr;
    mapBytes_ = 0;
}

}  // namespace matteforger
