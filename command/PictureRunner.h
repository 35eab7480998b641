// One picture's way through the command: read with libvips into the file
// the worker maps, filtered by the plug-in, merged back (16 bits), saved
// unnamed in the output's folder and renamed into place unless the run
// was cancelled.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client/PropertyList.h"
#include "client/WorkerProcess.h"
#include "command/ImageFiles.h"
#include "command/MemoryShare.h"
#include "command/Options.h"
#include "command/Outcome.h"
#include "command/Progress.h"
#include "command/WorkerChoice.h"

namespace matteforger {

// One input and where its mask goes.
struct PictureFiles {
    std::string input, output;  // "-": standard input or output; the output as given
    std::string target;         // the file written: the output's name, links followed
    std::string saveOptions;    // what the output's brackets held: out.jpg[Q=95]
    bool device = false;        // a character device (/dev/null): written as standard output is
};

struct Result {
    bool finished = false;
    Outcome outcome = Outcome::written;
    std::string message;
    double megapixels = 0;
    bool stopsAll = false;  // the plug-in cannot be used at all
    bool ran = false;       // the plug-in ran to its end without an error
    std::vector<std::uint8_t> settings;  // what it wrote, when it ran
};

// What the pictures of one run share, for the worker threads running them.
class PictureRunner {
public:
    // `share` is the batch's shared memory; `memoryFolder` the folder it
    // lives in (empty: memory of its own, in no folder),
    // for messages. `properties`: the plug-in's property list, when it has
    // one, so that no picture of a kind it does not take reaches it.
    PictureRunner(const Settings& settings, const PluginChoice& plugin, Progress& progress, MemoryShare& share,
                  std::string memoryFolder, const FilterKinds* properties);

    // `held` is what the slot holds of the share, kept equal to what its
    // worker's shared file holds between pictures.
    // `options`: the dialog and the settings for this picture's run.
    Result Run(WorkerProcess* worker, SlotProgress& slot, const PictureFiles& files, std::uint64_t* held,
               const RunOptions& options);

private:
    Result Filter(WorkerProcess* worker, SlotProgress& slot, const PictureFiles& files, std::uint64_t* held,
                  const RunOptions& options);
    bool GrayColours() const;
    std::string ShareSource() const;
    // The suffix whose saver writes the result (".png").
    std::string SaveSuffix(const Picture& picture, const PictureFiles& files) const;
    // `dropAlpha`: every pixel is opaque, and the result goes without its transparency.
    Outcome Save(const Picture& picture, void* pixels, const PictureFiles& files, const std::string& suffix,
                 bool dropAlpha, std::string* error);
    std::string NoRoom(const std::string& name, std::uint64_t bytes, const std::string& why) const;

    const Settings& s_;
    const PluginChoice& plugin_;
    Progress& progress_;
    MemoryShare& share_;
    const std::string memoryFolder_;
    const std::string hostTag_;
    std::mutex saving_;
    std::set<std::string> swept_;  // folders already cleared of dead runs' temporaries
    std::once_flag grayNote_;
    const FilterKinds* properties_;
};

// Below this a worker keeps its shared memory for the next picture; above
// it the memory goes back to the system after each picture.
constexpr std::uint64_t keptSharedBytes = 16u << 20;

}  // namespace matteforger
