// The file a front end shares with its worker: made in the worker's folder,
// nameless as soon as it can be (the worker opens it through this process's
// descriptor in /proc), mapped here, and made real memory only as it is
// filled. Its first page is the job's block (worker/SharedBlock.h), which
// only the client's own files look into.
#pragma once

#include <cstdint>
#include <string>

namespace mfshared {
struct Block;
}

namespace matteforger {

class SharedFile {
public:
    // Shared files are memory of their own (memfd_create), nameless from the
    // start and bound by no folder's size, unless MATTEFORGER_SHM_DIR names a
    // folder for them or the system has no memfd. Then they are made in the
    // work folder and lose their name at once.
    static bool InMemory();

    SharedFile() = default;
    ~SharedFile();
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;

    // A new file (in `folder` unless InMemory()), given its first page.
    // False with the reason.
    bool Create(const std::string& folder, std::string* error);
    // The file a parked worker kept, by its descriptor (taken over either
    // way). `folder` is the worker's own.
    bool Adopt(int fd, const std::string& folder);
    bool Open() const { return fd_ >= 0; }
    // The last Create, Map or Commit failed for want of room (or memory).
    bool LackedRoom() const { return lackedRoom_; }
    // The file's name for the worker: its own, or our descriptor in /proc.
    const std::string& Path() const { return path_; }
    bool Nameless() const { return nameless_; }
    int Descriptor() const { return fd_; }

    // Room mapped for `bytes` after the first page, and the block reset.
    // Only the first page is memory yet: Commit takes the rest. Null with
    // the reason when it cannot be mapped.
    std::uint8_t* Map(std::uint64_t bytes, std::string* error);
    // Real memory up to `bytes` after the first page (never sparse: on a
    // full tmpfs a write would end in SIGBUS instead of a message). False
    // with the reason when the folder has no room.
    bool Commit(std::uint64_t bytes, std::string* error);
    // Bytes of memory beyond the first page.
    std::uint64_t Committed() const;
    // The file's length, what the worker maps.
    std::uint64_t Length() const { return committed_; }
    // The pixels' memory given back; the first page stays.
    void GiveBack();
    // For handing the file to a park: unmapped and cut to its first page.
    // False when it could not be cut.
    bool Shrink();
    // The descriptor given up (the caller closes it); nothing else is undone.
    int Release();
    // Unmapped, closed, and its name (if it still has one) removed.
    void Close();

    mfshared::Block* Block() const;
    std::uint8_t* Pixels() const;

private:
    void Unmap();

    int fd_ = -1;
    std::string folder_, path_;
    bool nameless_ = false;
    bool lackedRoom_ = false;
    std::uint8_t* map_ = nullptr;
    std::uint64_t mapBytes_ = 0;
    std::uint64_t committed_ = 0;  // the file's length, all of it allocated
};

}  // namespace matteforger
