#include "command/Batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>

#include "client/Clock.h"
#include "client/SharedFile.h"
#include "client/TerminalText.h"
#include "client/WorkerPark.h"
#include "command/ImageFiles.h"
#include "command/ImageMessages.h"
#include "command/Interrupt.h"
#include "command/OutputPattern.h"
#include "command/Outputs.h"

namespace matteforger {

namespace fs = std::filesystem;

namespace {

bool IsFolder(const fs::path& path)
{
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

fs::path FolderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// A line on standard error before the batch's progress exists; names in it
// may hold anything.
void Complain(const std::string& line) { std::fprintf(stderr, "matteforger: %s\n", EscapeControls(line).c_str()); }

}  // namespace

std::optional<Outcome> PlanPictures(const Settings& s, std::vector<PictureFiles>* pictures)
{
    std::string why;
    auto cannotWrite = [](const std::string& output, const std::string& reason) {
        Complain("cannot write " + output + ": " + reason);
        return Outcome::cannotWrite;
    };
    // --format may carry save options too: tif[compression=lzw].
    std::string format, formatOptions;
    SplitSaveOptions(s.format, &format, &formatOptions);
    if (!formatOptions.empty() && !CheckSaveOptions("x." + format, formatOptions, &why))
        return Usage("--format " + s.format + ": bad save options '" + formatOptions + "': " + why);
    // -o: one name, or a pattern that makes one for each input.
    std::string given, saveOptions;
    if (s.output != "-") SplitSaveOptions(s.output, &given, &saveOptions);
    const bool pattern = IsOutputPattern(given);
    if (!s.output.empty() && !pattern && s.inputs.size() > 1)
        return Usage("-o names one output but " + std::to_string(s.inputs.size()) +
                     " pictures were given; use a pattern such as -o %s-mask.png, or --out-dir FOLDER");
    if (s.output == "-") {
        pictures->push_back({s.inputs[0], s.output, s.output, formatOptions});
    } else if (!s.output.empty()) {
        // The same checks for every name.
        std::vector<std::string> names{given};
        if (pattern && !ExpandOutputPattern(s.inputs, given, &names, &why)) return Usage("-o " + given + ": " + why);
        // The file each is written to, as its folder and name in it -> its input.
        std::map<std::tuple<dev_t, ino_t, std::string>, std::size_t> targets;
        for (std::size_t j = 0; j < names.size(); ++j) {
            const std::string& name = names[j];
            PictureFiles files{s.inputs[j], name + (saveOptions.empty() ? "" : "[" + saveOptions + "]"), name,
                               saveOptions};
            struct stat device;
            if (stat(files.output.c_str(), &device) == 0 && S_ISCHR(device.st_mode)) {
                // /dev/null, a terminal: written as standard output is, in the
                // input's format or --format's, never replaced.
                files.device = true;
                files.saveOptions = formatOptions;
                pictures->push_back(files);
                continue;
            }
            if (IsFolder(name))
                return Usage("-o " + name + " is a folder; -o names the output file (--out-dir FOLDER writes into one)");
            const fs::path output(name);
            if (!CanSave(name)) {
                const std::string suffix = output.extension().empty() ? "" : output.extension().string().substr(1);
                return Usage("cannot write " + name + ": no image saver for the suffix '" + suffix +
                             "' (use .png, .tif, .webp, .jpg, ...)");
            }
            if (!saveOptions.empty() && !CheckSaveOptions(name, saveOptions, &why))
                return Usage("cannot write " + name + ": bad save options '" + saveOptions + "': " + why);
            OutputPlace place;
            if (!place.Open(name, &why)) return cannotWrite(files.output, why);
            files.target = place.Shown();
            if (!IsFolder(FolderOf(files.target)))
                return cannotWrite(files.output, "no such folder " + FolderOf(files.target).string());
            const std::string refusal = ReplaceRefusal(files.target);
            if (!refusal.empty()) return cannotWrite(files.output, refusal);
            // Two names that lead to one file, through a link or "..".
            struct stat folder;
            if (fstat(place.Folder(), &folder) != 0) return cannotWrite(files.output, std::strerror(errno));
            const auto [at, fresh] = targets.emplace(std::make_tuple(folder.st_dev, folder.st_ino, place.Name()), j);
            if (!fresh)
                return Usage("-o " + given + ": " + s.inputs[at->second] + " and " + s.inputs[j] +
                             " would both be written to " + files.target);
            pictures->push_back(files);
        }
    } else {
        std::error_code ignored;
        if (!fs::exists(s.outDir, ignored)) {
            Complain("cannot write to " + s.outDir + ": no such folder");
            return Outcome::cannotWrite;
        }
        if (!IsFolder(s.outDir)) {
            Complain("cannot write to " + s.outDir + ": it is a file, not a folder");
            return Outcome::cannotWrite;
        }
        std::map<std::string, std::string> seen;  // output -> its input
        for (const std::string& in : s.inputs) {
            const fs::path input(in);
            const std::string suffix = input.extension().empty() ? "" : input.extension().string().substr(1);
            const std::string type = format.empty() ? suffix : format;
            if (type.empty() || !CanSave("x." + type))
                return Usage("cannot write '" + (type.empty() ? input.filename().string() : type) + "' files for " +
                             in + "; choose an output format with --format");
            const std::string out = (s.outDir == "/" ? "" : s.outDir) + "/" + input.stem().string() + "." + type;
            const auto [at, fresh] = seen.emplace(out, in);
            if (!fresh) return Usage(at->second + " and " + in + " would both be written to " + out);
            PictureFiles files{in, out, out, formatOptions};
            if (!FollowLinks(out, &files.target, &why)) return cannotWrite(out, why);
            pictures->push_back(files);
        }
    }
    // Nothing replaces one of the batch's own inputs unless asked.
    if (!s.inPlace) {
        std::set<std::pair<dev_t, ino_t>> inputs;
        for (const std::string& in : s.inputs) {
            struct stat st;
            if (in != "-" && stat(in.c_str(), &st) == 0) inputs.insert({st.st_dev, st.st_ino});
        }
        for (const PictureFiles& files : *pictures) {
            struct stat st;
            if (files.output == "-" || files.device || stat(files.target.c_str(), &st) != 0) continue;
            if (inputs.count({st.st_dev, st.st_ino}) != 0)
                return Usage(files.output + " is one of the inputs and would be replaced by its mask; give --in-place "
                                          "to allow that, or choose another output");
        }
    }
    return std::nullopt;
}

Batch::Batch(const Settings& settings, const PluginChoice& plugin, std::vector<PictureFiles> pictures,
             WorkerSetup setup, RunOptions options, const FilterKinds* properties)
    : s_(settings), plugin_(plugin), pictures_(std::move(pictures)), results_(pictures_.size()),
      setup_(std::move(setup)),
      progress_(!settings.quiet && (settings.progress < 0 ? isatty(2) != 0 : settings.progress == 1)),
      // Shared memory of its own is bound by the machine's memory alone; in
      // a folder, by that folder's room too.
      share_(settings.memoryShare > 0 ? settings.memoryShare
             : SharedFile::InMemory()
                 ? DefaultMemoryShare(MachineMemory(), MachineMemory())
                 : DefaultMemoryShare(MachineMemory(), FolderRoom(FolderOf(setup_.folder).string()))),
      runner_(settings, plugin, progress_, share_, SharedFile::InMemory() ? "" : FolderOf(setup_.folder).string(),
              properties),
      options_(std::move(options))
{
}

RunOptions Batch::OptionsFor(std::size_t j)
{
    RunOptions options = options_;
    if (!s_.dialog) return options;
    if (j == 0) {
        options.dialog = true;
        return options;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (replayable_) {
        options.haveSettings = true;
        options.settings = chosen_;
    }
    return options;
}

void Batch::DialogEnded(const Result& r)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dialogDone_ = true;
        replayable_ = r.ran && !r.settings.empty();
        if (replayable_) {
            haveChosen_ = true;
            chosen_ = r.settings;
        }
    }
    if (!r.ran) {
        Stop(r.outcome == Outcome::written ? Outcome::pluginError : r.outcome,
             "the plug-in's dialog and first picture did not go through: nothing more is filtered");
    } else if (r.settings.empty() && pictures_.size() > 1 && slots_.size() > 1) {
        progress_.Print(
            "matteforger: note: the plug-in gave no settings back, so the rest of the batch "
            "runs in the one worker that keeps its dialog's choice");
    }
    dialogEnded_.notify_all();
}

void Batch::WaitForDialog()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!dialogDone_ && !stop_.load()) dialogEnded_.wait_for(lock, std::chrono::milliseconds(50));
}

bool Batch::Chosen(std::vector<std::uint8_t>* settings)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!haveChosen_) return false;
    *settings = chosen_;
    return true;
}

Outcome Batch::Run()
{
    start_ = Now();
    // The first run's Wine set-up is a stage of the bar, not a line across
    // it, until the first picture moves. The bar has room for few words:
    // the prefix's name stays out.
    if (progress_.Bar())
        setup_.wineWatch.notice = [this](const std::string& text) {
            progress_.Stage(text.rfind("waiting", 0) == 0 ? "waiting while another matteforger sets Wine up"
                                                          : "setting Wine up, once, about 15 s");
        };
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(s_.jobs), pictures_.size());
    slots_.resize(n);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < n; ++i) {
        slots_[i] = std::make_unique<SlotProgress>();
        threads.emplace_back([this, i] { SlotMain(static_cast<int>(i)); });
    }
    for (;;) {
        if (Interrupted()) stop_.store(true);
        if (progress_.Bar()) DrawBar(false);
        // Woken as the last slot ends: a one-picture call waits for nothing more.
        std::unique_lock<std::mutex> lock(endedMutex_);
        if (slotEnded_.wait_for(lock, std::chrono::milliseconds(progress_.Bar() ? 100 : 20),
                                [&] { return finishedThreads_.load() >= n; }))
            break;
    }
    for (std::thread& t : threads) t.join();
    if (progress_.Bar()) DrawBar(true);
    // A cancel keeps nothing: no idle worker, no park waiting for the next call.
    if (Interrupted()) ForgetParks();
    return Summarise();
}

void Batch::SlotMain(int index)
{
    WorkerProcess worker(setup_);
    SlotProgress& slot = *slots_[index];
    std::string error;
    if (!worker.Start(&error)) Stop(worker.LackedRoom() ? Outcome::noSharedMemory : Outcome::badPlugin, error);
    std::uint64_t held = 0;  // of the batch's shared memory
    // The dialog's picture is slot 0's first; the others start once it is done.
    if (s_.dialog && index != 0) WaitForDialog();
    while (!stop_.load()) {
        if (s_.dialog && index != 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!replayable_) break;  // only slot 0's worker knows what the dialog chose
        }
        const std::size_t j = next_.fetch_add(1);
        if (j >= pictures_.size()) break;
        slot.Begin();
        Result r = runner_.Run(&worker, slot, pictures_[j], &held, OptionsFor(j));
        slot.busy = false;
        if (s_.dialog && j == 0) {
            DialogEnded(r);
        } else if (r.ran && !r.settings.empty()) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!haveChosen_) {
                haveChosen_ = true;
                chosen_ = r.settings;
            }
        }
        if (r.stopsAll) Stop(r.outcome, "");
        Report(j, std::move(r));
    }
    worker.GiveBack();
    share_.Give(held);
    {
        std::lock_guard<std::mutex> lock(endedMutex_);
        finishedThreads_.fetch_add(1);
    }
    slotEnded_.notify_all();
}

// Nothing more is started; the first reason given is the one told.
void Batch::Stop(Outcome outcome, const std::string& message)
{
    const bool wine32 =
        setup_.machine == PeMachine::x86 && message.find("before it was ready") != std::string::npos && Wine32Missing();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopOutcome_) {
        stopOutcome_ = outcome;
        stopMessage_ = ExplainWorkerStart(message, setup_.machine == PeMachine::x86, wine32);
    }
    stop_.store(true);
}

void Batch::Report(std::size_t j, Result r)
{
    r.finished = true;
    if (r.outcome == Outcome::written) {
        if (s_.verbose) progress_.Print(r.message);
    } else if (r.outcome != Outcome::cancelled) {
        if (r.stopsAll && setup_.machine == PeMachine::x86 &&
            r.message.find("before it was ready") != std::string::npos)
            r.message = ExplainWorkerStart(r.message, true, Wine32Missing());
        progress_.Print("matteforger: " + r.message);
        if (s_.failFast) stop_.store(true);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The bar counts what the summary counts: a picture cut off by a cancel
    // is neither written nor failed.
    if (r.outcome == Outcome::written) {
        megapixels_ += r.megapixels;
        ++written_;
    } else if (r.outcome != Outcome::cancelled) {
        ++failed_;
    }
    results_[j] = std::move(r);
}

void Batch::DrawBar(bool last)
{
    double done, mp;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done = static_cast<double>(written_ + failed_);
        mp = megapixels_;
    }
    // The last drawing shows only what ended; after a cancel, the pictures
    // under way were not written.
    for (const auto& slot : slots_)
        if (!last && slot && slot->busy.load()) {
            const double f = slot->Fraction();
            done += f;
            mp += f * slot->megapixels.load();
        }
    if (done > 0) progress_.Stage("");  // Wine is set up: pictures move
    progress_.Draw(done, pictures_.size(), mp, Now() - start_, last);
}

Outcome Batch::Summarise()
{
    const double elapsed = Now() - start_;
    if (stopOutcome_ && !stopMessage_.empty() && !Interrupted()) progress_.Print("matteforger: " + stopMessage_);
    std::optional<Outcome> firstFailure;
    for (const Result& r : results_)
        if (r.finished && r.outcome != Outcome::written && r.outcome != Outcome::cancelled && !firstFailure)
            firstFailure = r.outcome;
    const std::size_t written = written_, failed = failed_;
    const std::size_t notDone = pictures_.size() - written - failed;
    if (Interrupted()) {
        std::fprintf(stderr, "matteforger: cancelled: %zu written, %zu failed, %zu not written\n", written, failed,
                     notDone);
        return Outcome::cancelled;
    }
    // Quiet by default, as Unix tools are: the summary with -v, or when a
    // batch of several had failures (each was named already; this counts them).
    if (s_.verbose || (!s_.quiet && pictures_.size() > 1 && written < pictures_.size())) {
        char text[240];
        std::snprintf(text, sizeof text, "%zu of %zu pictures written, %zu failed%s, %.2f s, %.1f MP/s", written,
                      pictures_.size(), failed,
                      notDone > 0 ? (", " + std::to_string(notDone) + " not tried").c_str() : "", elapsed,
                      elapsed > 0 ? megapixels_ / elapsed : 0.0);
        // Another plug-in than the default one is named: one picked up from
        // an argument nobody meant as an option shows here.
        progress_.Print(plugin_.ours ? text : text + (", plug-in " + QuoteName(plugin_.name)));
    }
    if (firstFailure) return *firstFailure;
    return stopOutcome_.value_or(Outcome::written);
}

}  // namespace matteforger
