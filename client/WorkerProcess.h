// One Windows worker under Wine, as a front end sees it: a process that has
// loaded the plug-in, a file both map, and the line protocol of
// worker/Protocol.h on two pipes. A front end prepares a job, fills the
// host's buffer, runs it and reads the output; the shared block itself is
// this class's business.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/Job.h"
#include "client/ReplyReader.h"
#include "client/SharedFile.h"
#include "client/WorkerAnswer.h"
#include "client/WorkerPark.h"
#include "client/WorkerSetup.h"

namespace matteforger {

// How one run may go, beside its picture.
struct RunOptions {
    bool dialog = false;      // the filter may show its dialog (a display is there and the user waits)
    bool parameters = false;  // the filter chosen afresh, as at each Start: a new session, Parameters again
    // Settings to replay (the bytes a run's answer carried), and whether
    // there are any: an empty descriptor is still one.
    bool haveSettings = false;
    std::vector<std::uint8_t> settings;
};

class WorkerProcess {
public:
    // Progress as the plug-in reports it, called when it changes.
    using ProgressFn = std::function<void(std::int32_t done, std::int32_t total)>;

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
    // The last Start or Commit failed for want of room for the shared file.
    bool LackedRoom() const { return shared_.LackedRoom(); }

    // Room in the shared file for `request`'s buffers. Only the file's first
    // page is memory yet: Commit takes the rest as the front end fills the
    // host's buffer, so a picture that promises more than it holds reserves
    // nothing. False with the reason when it cannot be mapped.
    bool Prepare(const JobRequest& request, JobBuffers* buffers, std::string* error);
    // Real memory for the first `bytes` of the prepared job's room. False
    // with the reason when the folder has no room.
    bool Commit(std::uint64_t bytes, std::string* error);
    // Bytes of memory the shared file holds for pictures.
    std::uint64_t Committed() const { return shared_.Committed(); }
    // That memory given back.
    void GiveBack() { shared_.GiveBack(); }

    // Runs the prepared job, all its room committed. The first run after
    // Start (a parked worker too) begins a new session of the filter's,
    // whose Parameters is called then, not before every picture; `options`
    // may ask for a new one again. `cancelled` is polled every few milliseconds and reaches the
    // plug-in as a cancel; `timeoutSeconds` <= 0 waits as long as it takes.
    // The answer carries the settings the filter wrote, its own words and
    // what it lacked.
    WorkerAnswer Run(const RunOptions& options, const ProgressFn& onProgress, const std::function<bool()>& cancelled,
                     double timeoutSeconds);
    // The same with the dialog allowed and nothing replayed.
    WorkerAnswer Run(const ProgressFn& onProgress, const std::function<bool()>& cancelled, double timeoutSeconds);

    // Shows the plug-in's About box and waits until it is closed (no time
    // limit: the user reads it). The answer's result is the plug-in's.
    WorkerAnswer About(const std::function<bool()>& cancelled);

    // Ends the worker now (a hung or cancelled one).
    void Kill();

private:
    WorkerAnswer Exchange(const std::string& command, const std::function<bool()>& poll,
                          const std::function<bool()>& cancelled, double timeoutSeconds);
    int Reap(bool block);
    std::string LogTail() const;
    bool MakeFolder(std::string* error);
    bool Adopt(const ParkedWorker& parked);
    bool Park();
    bool Launch(const std::vector<std::string>& environment, std::string* error);
    std::string Plain(std::string message) const;
    std::string Room() const;

    WorkerSetup setup_;
    std::unique_ptr<WorkerPark> park_;
    SharedFile shared_;
    ReplyReader replies_;
    // The worker's own folder while it exists: emptied once it is removed, so
    // that nothing is ever done to a name someone else may make again.
    std::string folder_, logPath_;
    int logFd_ = -1;  // the worker's standard error
    JobRequest request_;
    JobLayout layout_;
    bool prepared_ = false;
    pid_t pid_ = -1;
    int toWorker_ = -1;
    bool ready_ = false;
    bool idle_ = false;   // ready and between jobs: fit to be parked
    bool fresh_ = true;   // no run since Start: the next begins the filter's session
    bool child_ = true;   // started by us (a parked one is not our child)
    int exitCode_ = -1;
};

}  // namespace matteforger
