// One Windows worker under Wine, as the front end sees it: a process that
// has loaded the plug-in, a shared file both map, and a line protocol on two
// pipes (worker/WorkerWin32.cpp has the other side).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/PeMachine.h"
#include "client/WorkerPark.h"
#include "worker/SharedBlock.h"

namespace matteforger {

struct WorkerSetup {
    PeMachine machine = PeMachine::unknown;
    std::string workerExe;   // the mfworker.exe for that machine
    std::string wineLoader;  // the Wine loader that runs it
    std::string plugin;      // the plug-in, as a Linux path
    std::string pluginName;  // as the user named it: what messages say for `plugin`
    std::string folder;      // the call's work folder: each worker's own folder goes beside it
    // Set when the call is cancelled: then no worker is kept for the next call.
    const std::atomic<bool>* cancelled = nullptr;
    // The worker dies with the thread that started it, for a front end that
    // may be killed (GIMP ends a cancelled plug-in so); it is never kept idle.
    bool endsWithStarter = false;
};

class WorkerProcess {
public:
    enum class Outcome {
        done,        // the plug-in returned; result holds its code
        cannotStart, // the worker never said ready (message says why)
        crashed,     // the worker ended during the job
        hung,        // no answer within the time limit: the worker was ended
        cancelled,   // cancel was asked and the worker was ended or answered cancelled
        failed,      // the worker answered with an error of its own
    };
    struct Answer {
        Outcome outcome = Outcome::failed;
        int result = 0;
        int exitCode = -1;  // the worker's exit code when it ended, -1 if it did not
        std::string message;
    };

    explicit WorkerProcess(WorkerSetup setup);
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // Starts the worker, or takes an idle one of the same kind that an
    // earlier call parked (WorkerPark.h); it loads the plug-in while the
    // caller gets on with reading the picture. False with the reason when
    // Wine cannot be run. A worker still healthy and idle at the end is
    // parked for the next call.
    bool Start(std::string* error);
    bool Running() const { return pid_ > 0; }

    // Room mapped for `pixelBytes` after the header, and the header reset.
    // Only the header is memory yet: Commit takes the rest as it is
    // filled. Null with the reason when it cannot be mapped.
    std::uint8_t* Map(std::uint64_t pixelBytes, std::string* error);
    // Map, and all of it made memory at once. Null with the reason when
    // there is no room.
    std::uint8_t* Reserve(std::uint64_t pixelBytes, std::string* error);
    // The shared file made real memory up to `pixelBytes` after the header
    // (never sparse: on a full tmpfs a write would end in SIGBUS instead of
    // a message). False with the reason when the folder has no room.
    bool Commit(std::uint64_t pixelBytes, std::string* error);
    // Bytes of memory the shared file holds beyond its header.
    std::uint64_t Committed() const { return committed_ > mfshared::headerBytes ? committed_ - mfshared::headerBytes : 0; }
    // The pixels' memory given back; the header stays.
    void GiveBack();
    mfshared::Block* Block() const { return reinterpret_cast<mfshared::Block*>(map_); }
    std::uint8_t* Pixels() const { return map_ + mfshared::headerBytes; }

    // Runs the job the block describes. `cancelled` is polled every few
    // milliseconds; `timeoutSeconds` <= 0 waits as long as it takes.
    Answer Run(const std::function<bool()>& cancelled, double timeoutSeconds);

    // Shows the plug-in's About box and waits until it is closed (no time
    // limit: the user reads it). The answer's result is the plug-in's.
    Answer About(const std::function<bool()>& cancelled);

    // Ends the worker now (a hung or cancelled one).
    void Kill();

private:
    Answer Exchange(const std::string& command, const std::function<bool()>& cancelled, double timeoutSeconds);
    enum class LineWait { line, ended, timedOut, cancelled };
    LineWait ReadLine(std::string* line, double deadline, const std::function<bool()>& cancelled, bool cancelOnce);
    int Reap(bool block);
    std::string LogTail() const;
    bool MakeFolder(std::string* error);
    bool Adopt(const ParkedWorker& parked);
    bool Park();
    void NameSharedFileByDescriptor();
    std::string Plain(std::string message) const;

    WorkerSetup setup_;
    std::unique_ptr<WorkerPark> park_;
    std::string folder_, sharedPath_, logPath_;
    int sharedFd_ = -1;
    int logFd_ = -1;  // the worker's standard error
    bool sharedUnlinked_ = false;  // sharedPath_ then names our descriptor in /proc
    std::uint8_t* map_ = nullptr;
    std::uint64_t mapBytes_ = 0;
    std::uint64_t committed_ = 0;  // the shared file's length, all of it allocated
    pid_t pid_ = -1;
    int toWorker_ = -1, fromWorker_ = -1;
    std::string pending_;
    bool ready_ = false;
    bool idle_ = false;   // ready and between jobs: fit to be parked
    bool child_ = true;   // started by us (a parked one is not our child)
    int exitCode_ = -1;
};

// Z:\... for a Linux path, as Wine's default Z: drive maps the root.
std::string WinePath(const std::string& linuxPath);

}  // namespace matteforger
