// One picture's way through the command: read with libvips into the file
// the worker maps, filtered by the plug-in, merged back (16 bits), saved
// beside the output and renamed into place unless the run was cancelled.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "client/WorkerProcess.h"
#include "command/ImageFiles.h"
#include "command/Options.h"
#include "command/Outcome.h"
#include "command/Progress.h"
#include "command/WorkerChoice.h"

namespace matteforger {

struct Job {
    std::string input, output;  // "-": standard input or output
};

struct Result {
    bool finished = false;
    Outcome outcome = Outcome::written;
    std::string message;
    double megapixels = 0;
    bool stopsAll = false;  // the plug-in cannot be used at all
};

// What the pictures of one run share, for the worker threads running them.
class PictureJobs {
public:
    PictureJobs(const Settings& settings, const PluginChoice& plugin, Progress& progress)
        : s_(settings), plugin_(plugin), progress_(progress)
    {
    }

    // `index` names the job to the worker.
    Result Run(WorkerProcess* worker, SlotProgress& slot, const Job& job, std::uint32_t index);

private:
    bool GrayColours() const;
    Outcome Save(const Picture& picture, void* pixels, const Job& job, std::string* error);

    const Settings& s_;
    const PluginChoice& plugin_;
    Progress& progress_;
    std::mutex saving_;
    std::atomic<unsigned> tempCounter_{0};
    std::once_flag grayNote_;
};

}  // namespace matteforger
