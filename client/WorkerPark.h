// Idle workers kept for the next call: a command that ends with a healthy
// worker gives it to a small park process instead of ending it, and a later
// call of the same kind takes it from there instead of starting Wine again.
// A worker is reused only by a call with the same user, plug-in file, worker,
// Wine loader and environment. The park gives a worker back to no one after
// `parkSeconds`: then it ends it (its input closes, so it quits) and removes
// its files, and once it holds none and the calls that made it have ended,
// it ends too.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <string>
#include <vector>

namespace matteforger {

// How long an idle worker waits for the next call, and the park after it,
// unless MATTEFORGER_IDLE_SECONDS says otherwise (0: no worker is kept).
inline constexpr int parkSeconds = 10;
inline constexpr int longestPark = 3600;
// The most idle workers of one kind a park keeps; a give past it is refused
// (the caller ends that worker).
inline constexpr int idleCap = 2;

// The seconds MATTEFORGER_IDLE_SECONDS asks for: a whole number from 0 to
// longestPark; parkSeconds when unset or anything else.
int IdleSeconds(const char* setting);

struct ParkedWorker {
    pid_t pid = -1;
    int toWorker = -1, fromWorker = -1, shared = -1;
    std::string folder;  // the worker's own folder (its shared file and log); empty once it is gone
};

// The park's name for workers of one kind: a hash of everything a reused
// worker must share with the call that takes it.
std::string ParkName(const std::vector<std::string>& identity, const std::vector<std::string>& environment);

// The folder the parks' sockets are in, opened: $XDG_RUNTIME_DIR/matteforger
// when the runtime folder is the user's with mode 0700, else park/ in the
// command's cache folder; made 0700 when missing and used only when it is
// the user's with no access for others. `path` gets its path; -1 with the
// reason when there is none to use.
int OpenParkFolder(std::string* path, std::string* why);

// A park is a filesystem socket named ParkName in that folder: only this
// user (and root) can make one there, and both sides also check that the
// other is this user (SO_PEERCRED). A stale socket of a killed park, or one
// someone else put there, is replaced.
// A socket's address: `name` in the folder open as `folder`, reached
// through the folder's descriptor (so any folder path fits, and no path is
// looked up twice); 0 when the name does not fit.
socklen_t SocketAddress(int folder, const std::string& name, sockaddr_un* address);
// Whether the peer of the connected socket `s` is this user (SO_PEERCRED).
bool PeerIsMe(int s);
// A connection of `type` (SOCK_STREAM, SOCK_SEQPACKET) to the socket `name`
// in `folder`, only when this user listens there; -1 otherwise.
int ConnectToOwn(int folder, const std::string& name, int type);
// After a cancel: every park this process used ends the workers it holds
// and itself once the process that made it has ended, instead of waiting.
void ForgetParks();

class WorkerPark {
public:
    // Makes sure a park of this name is there (started from this process when
    // there is none; it then stays at least as long as this process).
    // `seconds` is how long it keeps each worker.
    // Without a park folder no worker is kept (said once on standard error).
    explicit WorkerPark(std::string name, int seconds = parkSeconds);
    ~WorkerPark();
    WorkerPark(const WorkerPark&) = delete;
    WorkerPark& operator=(const WorkerPark&) = delete;

    // A parked worker of this kind, taken out of the park; false when none.
    bool Take(ParkedWorker* worker);
    // Gives an idle worker to the park; false when the park cannot take it
    // (the caller then ends it as usual). The caller closes its own
    // descriptors either way.
    bool Give(const ParkedWorker& worker);

private:
    std::string name_;
    int seconds_;
    int folder_ = -1;
};

}  // namespace matteforger
