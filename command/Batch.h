// The batch: which output each input goes to, and the pictures spread over
// one worker thread per -j slot, each with its own worker process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/WorkerProcess.h"
#include "command/MemoryShare.h"
#include "command/Options.h"
#include "command/Outcome.h"
#include "command/PictureRunner.h"
#include "command/Progress.h"
#include "command/WorkerChoice.h"

namespace matteforger {

// Where each input's mask goes: to -o's file, to the name -o's pattern
// makes for it, or under --out-dir with the input's name and the output
// format's suffix. On a refusal says on
// standard error why and returns the outcome.
std::optional<Outcome> PlanPictures(const Settings& settings, std::vector<PictureFiles>* pictures);

class Batch {
public:
    // `options`: what every picture's run replays (--settings);
    // `properties`: the plug-in's property list, null when it has none.
    Batch(const Settings& settings, const PluginChoice& plugin, std::vector<PictureFiles> pictures, WorkerSetup setup,
          RunOptions options, const FilterKinds* properties);
    // The batch's outcome: its first failing picture's, in input order.
    Outcome Run();
    // What the plug-in chose: its dialog's settings with --dialog, else
    // those of the first picture it filtered; false when it wrote none.
    bool Chosen(std::vector<std::uint8_t>* settings);

private:
    void SlotMain(int index);
    RunOptions OptionsFor(std::size_t j);
    void DialogEnded(const Result& r);
    void WaitForDialog();
    void Stop(Outcome outcome, const std::string& message);
    void Report(std::size_t j, Result r);
    void DrawBar(bool last);
    Outcome Summarise();

    const Settings& s_;
    PluginChoice plugin_;  // named in the summary when it is not the default
    std::vector<PictureFiles> pictures_;
    std::vector<Result> results_;
    WorkerSetup setup_;
    Progress progress_;
    MemoryShare share_;
    PictureRunner runner_;
    std::vector<std::unique_ptr<SlotProgress>> slots_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> finishedThreads_{0};
    std::mutex endedMutex_;  // the waits for the slots' ends
    std::condition_variable slotEnded_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::size_t written_ = 0, failed_ = 0;  // the bar's and the summary's one count
    double megapixels_ = 0;
    std::optional<Outcome> stopOutcome_;  // why nothing more is started, once something says
    std::string stopMessage_;
    double start_ = 0;
    // --dialog: the first picture runs alone with the dialog; the others
    // wait for its choice, which they replay.
    RunOptions options_;
    std::condition_variable dialogEnded_;
    bool dialogDone_ = false;  // under mutex_
    bool replayable_ = false;  // the dialog's choice came back as settings
    bool haveChosen_ = false;
    std::vector<std::uint8_t> chosen_;
};

}  // namespace matteforger
