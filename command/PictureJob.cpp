/*
 * Takes one picture from input to saved output: read into memory shared with a worker process,
 * filtered there by the plug-in, merged back for 16 bits and written. Run returns at the first
 * step that fails, with an Outcome and a message, and sets stopsAll when the worker or plug-in
 * cannot be used at all. Interrupts are looked at after the slow steps and again just before an
 * output is put in place. Threads share one PictureJobs, so the gray note, the temporary names and
 * the final step of a save are guarded by its once_flag, counter and mutex.
 */
#include "command/PictureJob.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "client/HostScale.h"
#include "client/Job.h"
#include "command/Colour.h"
#include "command/Interrupt.h"
#include "hostapi/HostInterface.h"

namespace matteforger {

namespace fs = std::filesystem;

namespace {

// stopsAll stays false, so the failure counts for this picture alone unless the caller sets it.
Result Fail(Outcome outcome, const std::string& message)
{
    Result r;
    r.outcome = outcome;
    r.message = message;
    return r;
}

// The plug-in's result codes a user may meet, by name.
std::string ResultName(int result)
{
    struct Named {
        int code;
        const char* name;
    };
    static const Named names[] = {
        {host::memFullErr, "memFullErr"},
        {host::userCanceledErr, "userCanceledErr"},
        {host::filterBadParameters, "filterBadParameters"},
    };
    for (const Named& n : names)
        if (n.code == result) return std::string(" (") + n.name + ")";
    return "";
}

}  // namespace

// True when red, green and blue are equal in both colours: 0x808080 passes, 0xFF8000 does not.
bool PictureJobs::GrayColours() const
{
    auto gray = [](std::uint32_t c) { return (c >> 16 & 0xFF) == (c >> 8 & 0xFF) && (c >> 8 & 0xFF) == (c & 0xFF); };
    return gray(s_.foreground) && gray(s_.background);
}

Result PictureJobs::Run(WorkerProcess* worker, SlotProgress& slot, const Job& job, std::uint32_t index)
{
    const std::string& in = job.input;
    const std::string name = in == "-" ? "standard input" : in;
    Picture picture;
    std::string error;
    if (!OpenPicture(in, &picture, &error)) return Fail(Outcome::badPicture, "cannot read " + name + ": " + error);
    host::Rect rect = {0, 0, 0, 0};
    if (s_.haveRect) {
        // The far edges are checked, so a rectangle may touch the border: in a picture 100 wide, x
        // 90 with width 10 fits and width 11 does not.
        if (s_.rectX + s_.rectW > picture.width || s_.rectY + s_.rectH > picture.height)
            return Fail(Outcome::badArguments, "rectangle " + std::to_string(s_.rectX) + "," + std::to_string(s_.rectY) +
                                                   "," + std::to_string(s_.rectW) + "," + std::to_string(s_.rectH) +
                                                   " does not fit in " + name + " (" + std::to_string(picture.width) +
                                                   " x " + std::to_string(picture.height) + ")");
        // The order is top, left, bottom, right, with bottom and right just past the last pixel: x
        // 10, y 20, width 30, height 40 become {20, 10, 60, 40}.
        rect = {static_cast<std::int16_t>(s_.rectY), static_cast<std::int16_t>(s_.rectX),
                static_cast<std::int16_t>(s_.rectY + s_.rectH), static_cast<std::int16_t>(s_.rectX + s_.rectW)};
    }
    if (picture.gray && !GrayColours()) {
        // Once for the run, whichever thread meets a gray picture first. 0xFF8000 is reported as
        // gray 255, its top byte.
        std::call_once(grayNote_, [this] {
            progress_.Print(stderr, "matteforger: note: gray pictures use only the red component of the colours "
                                    "(foreground " +
                                        HexColour(s_.foreground) + " acts as gray " +
                                        std::to_string(s_.foreground >> 16) + ", background " +
                                        HexColour(s_.background) + " as gray " + std::to_string(s_.background >> 16) +
                                        ")");
        });
    }

    // A worker still running from an earlier picture is used again. One that cannot start would
    // fail the other pictures as well, hence stopsAll.
    if (!worker->Running() && !worker->Start(&error)) {
        Result r = Fail(Outcome::badPlugin, error);
        r.stopsAll = true;
        return r;
    }
    // The host's buffer, a separate output buffer unless the plug-in
    // filters in place, and for 16 bits the file's own samples.
    JobSpec spec;
    spec.job = index;
    spec.width = static_cast<std::uint32_t>(picture.width);
    spec.height = static_cast<std::uint32_t>(picture.height);
    spec.planes = static_cast<std::uint32_t>(picture.planes);
    spec.bits = picture.bits;
    spec.gray = picture.gray;
    const std::uint32_t colours[2] = {s_.foreground, s_.background};
    std::uint16_t* targets[2] = {spec.foreground, spec.background};
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 3; ++k)
            targets[c][k] = static_cast<std::uint16_t>((colours[c] >> (16 - 8 * k) & 0xFF) * 257);
    spec.rect = rect;
    spec.inPlace = plugin_.ours;
    const JobLayout layout = LayoutFor(spec);
    const std::uint64_t outAt = layout.outAt;
    // The layout's offsets count from this address; the samples to filter, the plug-in's output
    // and the 16-bit originals all lie in this one reservation.
    std::uint8_t* pixels = worker->Reserve(layout.total, &error);
    if (pixels == nullptr) return Fail(Outcome::badPicture, "cannot filter " + name + ": " + error);
    auto* original = reinterpret_cast<std::uint16_t*>(pixels + layout.originalAt);
    slot.height = picture.height;
    slot.megapixels = picture.width * static_cast<double>(picture.height) / 1e6;
    const bool read = ReadPixels(picture, pixels, original, &error, &slot.rows, &InterruptFlag());
    // Tested before `read`, since a read stopped by the interrupt flag would otherwise be reported
    // as a bad picture.
    if (Interrupted()) return Fail(Outcome::cancelled, "cancelled");
    if (!read) return Fail(Outcome::badPicture, "cannot read " + name + ": " + error);

    mfshared::Block* block = worker->Block();
    // The worker learns sizes, colours and offsets from this block, so it has to be filled in
    // before Run.
    DescribeJob(spec, layout, block);

    const WorkerProcess::Answer answer = worker->Run(
        [&slot, block] {
            // Relaxed loads are enough: the two numbers are only shown as progress and no other
            // data depends on them. Returning true asks for the run to be cancelled.
            slot.total = block->progressTotal.load(std::memory_order_relaxed);
            slot.done = block->progressDone.load(std::memory_order_relaxed);
            return Interrupted();
        },
        s_.timeout);
    // Used only in the crash message; a negative exit code adds nothing.
    const std::string code = answer.exitCode >= 0 ? " (worker exit code " + std::to_string(answer.exitCode) + ")" : "";
    switch (answer.outcome) {
        case WorkerProcess::Outcome::done: break;
        case WorkerProcess::Outcome::cannotStart: {
            Result r = Fail(Outcome::badPlugin, "cannot use plug-in " + plugin_.name + ": " + answer.message);
            r.stopsAll = true;
            return r;
        }
        case WorkerProcess::Outcome::crashed:
            return Fail(Outcome::workerCrashed, name + ": " + answer.message + code);
        case WorkerProcess::Outcome::hung: return Fail(Outcome::workerHung, name + ": " + answer.message);
        case WorkerProcess::Outcome::cancelled: return Fail(Outcome::cancelled, "cancelled");
        case WorkerProcess::Outcome::failed:
            return Fail(Outcome::badPicture, "cannot filter " + name + ": the worker says: " + answer.message);
    }
    if (Interrupted()) return Fail(Outcome::cancelled, "cancelled");
    // `done` above says only that the worker answered; the plug-in's own verdict is this code. The
    // interrupt is tested first, so an error that comes with a cancelled run is not blamed on the
    // plug-in.
    if (answer.result != host::noErr)
        return Fail(Outcome::pluginError, name + ": the plug-in reported error " + std::to_string(answer.result) +
                                              ResultName(answer.result));

    void* result = pixels + outAt;
    if (picture.bits == 16) {
        // The plug-in's output is merged into the file's own samples, and those are what gets
        // saved; 8-bit pictures are saved straight from the output buffer.
        SharedHostScale16().MergeBack(reinterpret_cast<const std::uint16_t*>(pixels + outAt), original,
                                      picture.SampleCount());
        result = original;
    }
    const Outcome saved = Save(picture, result, job, &error);
    if (saved != Outcome::written) return Fail(saved, error);
    Result r;
    r.megapixels = picture.width * static_cast<double>(picture.height) / 1e6;
    r.message = name + " -> " + (job.output == "-" ? "standard output" : job.output) + ": " + picture.Describe();
    if (!picture.note.empty()) r.message += " (" + picture.note + ")";
    return r;
}

// Into a file beside the output, renamed over it only when complete and
// not cancelled: an existing output is replaced whole or not at all.
Outcome PictureJobs::Save(const Picture& picture, void* pixels, const Job& job, std::string* error)
{
    if (job.output == "-") {
        // Held for the whole write, so that two pictures cannot mix their bytes on standard
        // output. A thread that waited here sees an interrupt that came meanwhile.
        std::lock_guard<std::mutex> lock(saving_);
        if (Interrupted()) {
            *error = "cancelled";
            return Outcome::cancelled;
        }
        // There is no file name to take a format from, so it is the chosen one or PNG.
        if (!SavePixels(picture, pixels, "-", s_.format.empty() ? "png" : s_.format, error)) {
            *error = "cannot write standard output: " + *error;
            return Outcome::cannotWrite;
        }
        return Outcome::written;
    }
    const fs::path output(job.output);
    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
    // With an error_code these calls report failure instead of throwing. A failed test counts as
    // "not a folder", and a failed removal does not hide the error being reported.
    std::error_code ignored;
    if (!fs::is_directory(folder, ignored)) {
        *error = "cannot write " + job.output + ": no such folder " + folder.string();
        return Outcome::cannotWrite;
    }
    if (fs::is_directory(output, ignored)) {
        *error = "cannot write " + job.output + ": it is a folder";
        return Outcome::cannotWrite;
    }
    // The process id and the atomic counter keep runs and threads apart, and the output's name at
    // the end keeps its suffix, as in ".matteforger-42-0-out.png". It lies in the output's folder
    // because a rename cannot cross file systems.
    const fs::path temp = folder / (".matteforger-" + std::to_string(getpid()) + "-" +
                                    std::to_string(tempCounter_.fetch_add(1)) + "-" + output.filename().string());
    // Done without the lock, so that threads can encode at the same time; only the last check and
    // the rename take turns.
    if (!SavePixels(picture, pixels, temp.string(), "", error)) {
        fs::remove(temp, ignored);
        *error = "cannot write " + job.output + ": " + *error;
        return Outcome::cannotWrite;
    }
    std::lock_guard<std::mutex> lock(saving_);
    // The last point at which an interrupt counts: up to here an existing output is untouched and
    // only the temporary has to go.
    if (Interrupted()) {
        fs::remove(temp, ignored);
        *error = "cancelled";
        return Outcome::cancelled;
    }
    std::error_code renamed;
    fs::rename(temp, output, renamed);
    if (renamed) {
        *error = "cannot write " + job.output + ": " + renamed.message();
        fs::remove(temp, ignored);
        return Outcome::cannotWrite;
    }
    return Outcome::written;
}

}  // namespace matteforger
