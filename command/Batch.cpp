#include "command/Batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

#include "command/ImageFiles.h"
#include "command/Interrupt.h"
#include "command/Outputs.h"

namespace matteforger {

namespace fs = std::filesystem;

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

bool IsFolder(const fs::path& path)
{
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

fs::path FolderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

}  // namespace

Outcome MakeJobs(const Settings& s, std::vector<Job>* jobs)
{
    std::string why;
    auto cannotWrite = [](const std::string& output, const std::string& reason) {
        std::fprintf(stderr, "matteforger: cannot write %s: %s\n", output.c_str(), reason.c_str());
        return Outcome::cannotWrite;
    };
    // --format may carry save options too: tif[compression=lzw].
    std::string format, formatOptions;
    SplitSaveOptions(s.format, &format, &formatOptions);
    if (!formatOptions.empty() && !CheckSaveOptions("x." + format, formatOptions, &why))
        return Usage("--format " + s.format + ": bad save options '" + formatOptions + "': " + why);
    if (!s.output.empty()) {
        Job job{s.inputs[0], s.output, s.output, s.output == "-" ? formatOptions : ""};
        if (s.output != "-") {
            std::string name;
            SplitSaveOptions(s.output, &name, &job.saveOptions);
            if (IsFolder(name))
                return Usage("-o " + name + " is a folder; -o names the output file (--out-dir FOLDER writes into one)");
            const fs::path output(name);
            if (!CanSave(name)) {
                const std::string suffix = output.extension().empty() ? "" : output.extension().string().substr(1);
                return Usage("cannot write " + name + ": no image saver for the suffix '" + suffix +
                             "' (use .png, .tif, .webp, .jpg, ...)");
            }
            if (!job.saveOptions.empty() && !CheckSaveOptions(name, job.saveOptions, &why))
                return Usage("cannot write " + name + ": bad save options '" + job.saveOptions + "': " + why);
            if (!FollowLinks(name, &job.target, &why)) return cannotWrite(s.output, why);
            if (!IsFolder(FolderOf(job.target)))
                return cannotWrite(s.output, "no such folder " + FolderOf(job.target).string());
            const std::string refusal = ReplaceRefusal(job.target);
            if (!refusal.empty()) return cannotWrite(s.output, refusal);
        }
        jobs->push_back(job);
    } else {
        std::error_code ignored;
        if (!fs::exists(s.outDir, ignored)) {
            std::fprintf(stderr, "matteforger: cannot write to %s: no such folder\n", s.outDir.c_str());
            return Outcome::cannotWrite;
        }
        if (!IsFolder(s.outDir)) {
            std::fprintf(stderr, "matteforger: cannot write to %s: it is a file, not a folder\n", s.outDir.c_str());
            return Outcome::cannotWrite;
        }
        std::set<std::string> seen;
        for (const std::string& in : s.inputs) {
            const fs::path input(in);
            const std::string suffix = input.extension().empty() ? "" : input.extension().string().substr(1);
            const std::string type = format.empty() ? suffix : format;
            if (type.empty() || !CanSave("x." + type))
                return Usage("cannot write '" + (type.empty() ? input.filename().string() : type) + "' files for " +
                             in + "; choose an output format with --format");
            const std::string out = (s.outDir == "/" ? "" : s.outDir) + "/" + input.stem().string() + "." + type;
            if (!seen.insert(out).second) return Usage("two inputs would both be written to " + out);
            Job job{in, out, out, formatOptions};
            if (!FollowLinks(out, &job.target, &why)) return cannotWrite(out, why);
            jobs->push_back(job);
        }
    }
    // Nothing replaces one of the batch's own inputs unless asked.
    if (!s.inPlace) {
        std::set<std::pair<dev_t, ino_t>> inputs;
        for (const std::string& in : s.inputs) {
            struct stat st;
            if (in != "-" && stat(in.c_str(), &st) == 0) inputs.insert({st.st_dev, st.st_ino});
        }
        for (const Job& job : *jobs) {
            struct stat st;
            if (job.output == "-" || stat(job.target.c_str(), &st) != 0) continue;
            if (inputs.count({st.st_dev, st.st_ino}) != 0)
                return Usage(job.output + " is one of the inputs and would be replaced by its mask; give --in-place "
                                          "to allow that, or choose another output");
        }
    }
    return Outcome::written;
}

Batch::Batch(const Settings& settings, const PluginChoice& plugin, std::vector<Job> jobs, WorkerSetup setup)
    : s_(settings),
      jobs_(std::move(jobs)),
      results_(jobs_.size()),
      setup_(std::move(setup)),
      progress_(!settings.quiet && (settings.progress < 0 ? isatty(2) != 0 : settings.progress == 1),
                settings.output == "-" ? stderr : stdout),
      share_(settings.memoryShare > 0
                 ? settings.memoryShare
                 : DefaultMemoryShare(MachineMemory(), FolderRoom(FolderOf(setup_.folder).string()))),
      pictures_(settings, plugin, progress_, share_, FolderOf(setup_.folder).string())
{
}

Outcome Batch::Run()
{
    start_ = Now();
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(s_.jobs), jobs_.size());
    slots_.resize(n);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < n; ++i) {
        slots_[i] = std::make_unique<SlotProgress>();
        threads.emplace_back([this, i] { SlotMain(static_cast<int>(i)); });
    }
    while (finishedThreads_.load() < n) {
        if (Interrupted()) stop_.store(true);
        if (progress_.Bar()) DrawBar(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(progress_.Bar() ? 100 : 20));
    }
    for (std::thread& t : threads) t.join();
    if (progress_.Bar()) DrawBar(true);
    return Summarise();
}

void Batch::SlotMain(int index)
{
    WorkerProcess worker(setup_);
    SlotProgress& slot = *slots_[index];
    std::string error;
    if (!worker.Start(&error)) Stop(Outcome::badPlugin, error);
    std::uint64_t held = 0;  // of the batch's shared memory
    while (!stop_.load()) {
        const std::size_t j = next_.fetch_add(1);
        if (j >= jobs_.size()) break;
        slot.Begin();
        Result r = pictures_.Run(&worker, slot, jobs_[j], static_cast<std::uint32_t>(j), &held);
        slot.busy = false;
        if (r.stopsAll) Stop(r.outcome, "");
        Report(j, std::move(r));
    }
    worker.GiveBack();
    share_.Give(held);
    finishedThreads_.fetch_add(1);
}

// Nothing more is started; the first reason given is the one told.
void Batch::Stop(Outcome outcome, const std::string& message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopOutcome_ == Outcome::written) {
        stopOutcome_ = outcome;
        stopMessage_ = message;
    }
    stop_.store(true);
}

void Batch::Report(std::size_t j, Result r)
{
    r.finished = true;
    if (r.outcome == Outcome::written) {
        if (!progress_.Bar() && !s_.quiet) progress_.Print(progress_.Info(), r.message);
    } else if (r.outcome != Outcome::cancelled) {
        progress_.Print(stderr, "matteforger: " + r.message);
        if (s_.failFast) stop_.store(true);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    megapixels_ += r.megapixels;
    results_[j] = std::move(r);
    ++finishedPictures_;
}

void Batch::DrawBar(bool last)
{
    double done, mp;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done = static_cast<double>(finishedPictures_);
        mp = megapixels_;
    }
    for (const auto& slot : slots_)
        if (slot && slot->busy.load()) {
            const double f = slot->Fraction();
            done += f;
            mp += f * slot->megapixels.load();
        }
    progress_.Draw(done, jobs_.size(), mp, Now() - start_, last);
}

Outcome Batch::Summarise()
{
    const double elapsed = Now() - start_;
    if (stopOutcome_ != Outcome::written && !stopMessage_.empty() && !Interrupted())
        std::fprintf(stderr, "matteforger: %s\n", stopMessage_.c_str());
    std::size_t written = 0, failed = 0;
    Outcome first = Outcome::written;
    for (const Result& r : results_) {
        if (!r.finished) continue;
        if (r.outcome == Outcome::written) {
            ++written;
        } else if (r.outcome != Outcome::cancelled) {
            ++failed;
            if (first == Outcome::written) first = r.outcome;
        }
    }
    const std::size_t notDone = jobs_.size() - written - failed;
    if (Interrupted()) {
        std::fprintf(stderr, "matteforger: cancelled: %zu written, %zu failed, %zu not written\n", written, failed,
                     notDone);
        return Outcome::cancelled;
    }
    if (!s_.quiet) {
        char text[240];
        std::snprintf(text, sizeof text, "%zu of %zu pictures written, %zu failed%s, %.2f s, %.1f MP/s", written,
                      jobs_.size(), failed,
                      notDone > 0 ? (", " + std::to_string(notDone) + " not tried").c_str() : "", elapsed,
                      elapsed > 0 ? megapixels_ / elapsed : 0.0);
        std::fprintf(progress_.Info(), "%s\n", text);
    }
    return first != Outcome::written ? first : stopOutcome_;
}

}  // namespace matteforger
