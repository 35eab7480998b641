#include "command/PictureRunner.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "client/HostScale.h"
#include "client/Job.h"
#include "client/WorkerAnswer.h"
#include "command/Colour.h"
#include "command/ImageMessages.h"
#include "command/Interrupt.h"
#include "command/Outputs.h"
#include "hostapi/HostInterface.h"

namespace matteforger {

namespace fs = std::filesystem;

namespace {

Result Fail(Outcome outcome, const std::string& message)
{
    Result r;
    r.outcome = outcome;
    r.message = message;
    return r;
}

// Process memory that becomes real only as it is written: the 16-bit
// file samples, which only this side needs.
class Scratch {
public:
    explicit Scratch(std::size_t bytes) : bytes_(bytes)
    {
        if (bytes == 0) return;
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data_ = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
    }
    ~Scratch()
    {
        if (data_ != nullptr) munmap(data_, bytes_);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::uint8_t* Data() const { return data_; }

private:
    std::size_t bytes_;
    std::uint8_t* data_ = nullptr;
};

}  // namespace

PictureRunner::PictureRunner(const Settings& settings, const PluginChoice& plugin, Progress& progress,
                             MemoryShare& share, std::string memoryFolder, const FilterKinds* properties)
    : s_(settings), plugin_(plugin), progress_(progress), share_(share), memoryFolder_(std::move(memoryFolder)),
      hostTag_(HostTag()), properties_(properties)
{
}

std::string PictureRunner::NoRoom(const std::string& name, std::uint64_t bytes, const std::string& why) const
{
    if (memoryFolder_.empty())
        return "cannot filter " + name + ": no memory for its " + Size(bytes) + " of shared memory (" + why + ")";
    return "cannot filter " + name + ": no room for its " + Size(bytes) + " of shared memory in " + memoryFolder_ +
           " (" + why + "); free some there, or set MATTEFORGER_SHM_DIR to a folder with room";
}

// What set the share, so that the message names what changes it.
std::string PictureRunner::ShareSource() const
{
    if (s_.memoryShare > 0) return " (--memory-share)";
    if (memoryFolder_.empty()) return " (half the machine's memory; --memory-share changes it)";
    return " (at most the room in " + memoryFolder_ + "; MATTEFORGER_SHM_DIR names another folder)";
}

bool PictureRunner::GrayColours() const
{
    auto gray = [](std::uint32_t c) { return (c >> 16 & 0xFF) == (c >> 8 & 0xFF) && (c >> 8 & 0xFF) == (c & 0xFF); };
    return gray(s_.foreground) && gray(s_.background);
}

Result PictureRunner::Run(WorkerProcess* worker, SlotProgress& slot, const PictureFiles& files, std::uint64_t* held,
                          const RunOptions& options)
{
    Result r = Filter(worker, slot, files, held, options);
    // A big picture's memory goes back at once; a small one's stays for the
    // next. Either way the slot holds of the share what its file holds.
    if (worker->Committed() > keptSharedBytes) worker->GiveBack();
    const std::uint64_t kept = worker->Committed();
    if (*held > kept) share_.Give(*held - kept);
    *held = kept;
    return r;
}

Result PictureRunner::Filter(WorkerProcess* worker, SlotProgress& slot, const PictureFiles& files, std::uint64_t* held,
                             const RunOptions& options)
{
    const std::string& in = files.input;
    const std::string name = in == "-" ? "standard input" : in;
    Picture picture;
    std::string error;
    if (!OpenPicture(in, &picture, &error, DecodeLimits{s_.maxPixels, s_.decodeTimeout}, s_.allPages))
        return Fail(picture.pastLimit ? Outcome::noSharedMemory : Outcome::badPicture,
                    "cannot read " + name + ": " + error);
    if (files.output != "-") {
        const std::string refusal = ReplaceRefusal(files.target);
        if (!refusal.empty()) return Fail(Outcome::cannotWrite, "cannot write " + files.output + ": " + refusal);
    }
    const int pageCount = picture.PagesRead();
    const std::string suffix = SaveSuffix(picture, files);
    if (pageCount > 1 && !SavesPages(suffix))
        return Fail(Outcome::cannotWrite,
                    "cannot write " + (files.output == "-" ? std::string("standard output") : files.output) + ": " +
                        name + " has " + std::to_string(pageCount) + " pages and " + suffix.substr(1) +
                        " files hold one; write .tif, .gif or .webp, or leave out --all-pages to filter the first");
    if (properties_ != nullptr) {
        PictureKind kind;
        kind.mode = picture.gray ? (picture.bits == 16 ? 10 : 1) : (picture.bits == 16 ? 11 : 3);
        kind.depth = picture.bits;
        kind.transparency = picture.planes == 2 || picture.planes == 4;
        kind.selection = s_.haveRect;
        kind.width = picture.width;
        kind.height = picture.pageHeight;
        if (const std::string refusal = KindRefusal(*properties_, kind); !refusal.empty())
            return Fail(Outcome::badPicture, "cannot filter " + name + ": " + refusal);
    }
    host::Rect rect = {0, 0, 0, 0};
    if (s_.haveRect) {
        if (s_.rectX + s_.rectW > picture.width || s_.rectY + s_.rectH > picture.pageHeight)
            return Fail(Outcome::badArguments,
                        "rectangle " + std::to_string(s_.rectX) + "," + std::to_string(s_.rectY) + "," +
                            std::to_string(s_.rectW) + "," + std::to_string(s_.rectH) + " does not fit in " + name +
                            " (" + std::to_string(picture.width) + " x " + std::to_string(picture.pageHeight) + ")");
        rect = {static_cast<std::int16_t>(s_.rectY), static_cast<std::int16_t>(s_.rectX),
                static_cast<std::int16_t>(s_.rectY + s_.rectH), static_cast<std::int16_t>(s_.rectX + s_.rectW)};
    }
    if (picture.gray && !GrayColours()) {
        std::call_once(grayNote_, [this] {
            progress_.Print(
                "matteforger: note: gray pictures use only the red component of the colours "
                "(foreground " +
                HexColour(s_.foreground) + " acts as gray " + std::to_string(s_.foreground >> 16) + ", background " +
                HexColour(s_.background) + " as gray " + std::to_string(s_.background >> 16) + ")");
        });
    }

    if (picture.pages > 1 && pageCount == 1 && s_.verbose)
        progress_.Print("matteforger: note: " + name + " has " + std::to_string(picture.pages) + " pages; page 1 of " +
                        std::to_string(picture.pages) +
                        " is filtered, the rest left out (--all-pages filters them all)");

    if (!worker->Running() && !worker->Start(&error)) {
        Result r = Fail(worker->LackedRoom() ? Outcome::noSharedMemory : Outcome::badPlugin, error);
        r.stopsAll = true;
        return r;
    }
    JobRequest request;
    request.width = static_cast<std::uint32_t>(picture.width);
    request.height = static_cast<std::uint32_t>(picture.pageHeight);
    request.planes = static_cast<std::uint32_t>(picture.planes);
    request.bits = picture.bits;
    request.gray = picture.gray;
    const std::uint32_t colours[2] = {s_.foreground, s_.background};
    std::uint16_t* targets[2] = {request.foreground, request.background};
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 3; ++k)
            targets[c][k] = static_cast<std::uint16_t>((colours[c] >> (16 - 8 * k) & 0xFF) * 257);
    request.rect = rect;
    request.inPlace = plugin_.ours;
    // --rect is the selection, and the filter is told so by its mask.
    request.selection = s_.haveRect;
    const JobLayout layout = SharedLayout(request);
    // In whole memory pages, as the shared file is allocated; and what this
    // side holds while it reads: the 16-bit originals and the loader's
    // frame, and with several pages all of them in the host's layout.
    const auto pages = [](std::uint64_t bytes) { return (bytes + 4095) / 4096 * 4096; };
    const std::uint64_t shared = pages(layout.total);
    const std::uint64_t all = picture.Bytes();
    const std::uint64_t need =
        shared + (picture.bits == 16 ? pages(all) : 0) + (pageCount > 1 ? pages(all) : 0) + pages(picture.decoderBytes);
    if (need > *held) {
        if (!share_.TryTake(need - *held)) {
            // Waiting while holding some could wait for ever on another slot
            // that waits too: the slot lets go of its own first.
            worker->GiveBack();
            share_.Give(*held);
            *held = 0;
            switch (share_.Take(need, InterruptFlag())) {
                case MemoryShare::Taken::yes:
                    break;
                case MemoryShare::Taken::cancelled:
                    return Fail(Outcome::cancelled, "cancelled");
                case MemoryShare::Taken::tooLarge:
                    return Fail(Outcome::noSharedMemory,
                                "cannot filter " + name + ": it needs " + Size(need) +
                                    " of memory to decode and share, more than the batch's share of " +
                                    Size(share_.Limit()) + ShareSource());
            }
        }
        *held = need;
    }
    JobBuffers buffers;
    if (!worker->Prepare(request, &buffers, &error))
        return Fail(Outcome::noSharedMemory, "cannot filter " + name + ": " + error);
    // The file's own 16-bit samples stay on this side: only the merge needs
    // them. Pages beyond one wait here too, each filtered in turn.
    Scratch originals(picture.bits == 16 ? all : 0);
    Scratch everyPage(pageCount > 1 ? all : 0);
    if ((picture.bits == 16 && originals.Data() == nullptr) || (pageCount > 1 && everyPage.Data() == nullptr))
        return Fail(Outcome::internalError, "cannot read " + name + ": no memory for its " + Size(all) + " of samples");
    auto* original = reinterpret_cast<std::uint16_t*>(originals.Data());
    slot.height = picture.height;
    slot.megapixels = picture.width * static_cast<double>(picture.height) / 1e6;
    // Memory for the rows as they arrive: a header that promises more
    // than the file holds costs no more than what the file holds.
    std::string roomError;
    const auto room = [&](std::uint64_t end) { return worker->Commit(end, &roomError); };
    const bool read = pageCount > 1
                          ? ReadPixels(picture, everyPage.Data(), original, &error, &slot.rows, &InterruptFlag())
                          : ReadPixels(picture, buffers.in, original, &error, &slot.rows, &InterruptFlag(), room);
    if (Interrupted()) return Fail(Outcome::cancelled, "cancelled");
    if (!roomError.empty()) return Fail(Outcome::noSharedMemory, NoRoom(name, shared, roomError));
    if (!read)
        return Fail(picture.pastLimit ? Outcome::noSharedMemory : Outcome::badPicture,
                    "cannot read " + name + ": " + error);

    // Without its transparency when every pixel comes out opaque, known as
    // the result passes by; a rectangle's outside keeps its own.
    bool opaque = picture.alpha && !s_.keepAlpha && !s_.haveRect;
    const std::size_t pagePixels = static_cast<std::size_t>(picture.width) * picture.pageHeight;
    const std::size_t pageSamples = pagePixels * picture.planes;
    std::set<std::string> lacked;
    RunOptions pageOptions = options;
    WorkerAnswer answer;
    for (int page = 0; page < pageCount; ++page) {
        const std::string which = pageCount > 1 ? " page " + std::to_string(page + 1) : "";
        if (!worker->Commit(layout.total, &roomError))
            return Fail(Outcome::noSharedMemory, NoRoom(name, shared, roomError));
        if (pageCount > 1) std::memcpy(buffers.in, everyPage.Data() + page * layout.bytes, layout.bytes);
        if (buffers.mask != nullptr) RectangleMask(picture.width, picture.pageHeight, rect, buffers.mask);
        answer = worker->Run(
            pageOptions,
            [&slot](std::int32_t done, std::int32_t total) {
                slot.total = total;
                slot.done = done;
            },
            [] { return Interrupted(); }, s_.timeout);
        const Explained explained = Explain(answer, plugin_.name);
        switch (explained.failure) {
            case Failure::none:
                break;
            case Failure::unusablePlugin: {
                Result r = Fail(Outcome::badPlugin, explained.message);
                r.stopsAll = true;
                return r;
            }
            case Failure::crashed:
                return Fail(Outcome::workerCrashed, name + which + ": " + explained.message);
            case Failure::hung:
                return Fail(Outcome::workerHung, name + which + ": " + explained.message);
            case Failure::cancelled:
                return Fail(Outcome::cancelled, "cancelled");
            case Failure::workerError:
                return Fail(Outcome::badPicture, "cannot filter " + name + which + ": " + explained.message);
            case Failure::pluginError:
                if (Interrupted()) return Fail(Outcome::cancelled, "cancelled");
                return Fail(Outcome::pluginError, name + which + ": " + explained.message);
        }
        if (Interrupted()) return Fail(Outcome::cancelled, "cancelled");
        lacked.insert(answer.missing.begin(), answer.missing.end());
        // Pixels outside --rect stay as they were, whatever the plug-in wrote there.
        if (s_.haveRect && buffers.out != buffers.in)
            KeepOutside(rect, picture.width, picture.pageHeight,
                        static_cast<std::size_t>(picture.planes) * (picture.bits / 8), buffers.in, buffers.out);
        if (picture.bits == 16) {
            const auto* host = reinterpret_cast<const std::uint16_t*>(buffers.out);
            std::uint16_t* file = original + page * pageSamples;
            if (opaque) opaque = SharedHostScale16().MergeBackOpaque(host, file, pagePixels, picture.planes);
            else SharedHostScale16().MergeBack(host, file, pageSamples);
        } else {
            if (opaque) opaque = Opaque8(buffers.out, pagePixels, picture.planes);
            if (pageCount > 1) std::memcpy(everyPage.Data() + page * layout.bytes, buffers.out, layout.bytes);
        }
        // The later pages as the first ran: no dialog again, its choice replayed.
        pageOptions.dialog = false;
        pageOptions.parameters = false;
        if (!answer.settings.empty()) {
            pageOptions.haveSettings = true;
            pageOptions.settings = answer.settings;
        }
    }

    // A run that went through but wanted what we lack may be the worse for it.
    std::string lackedText;
    for (const std::string& what : lacked) lackedText += (lackedText.empty() ? "" : ", ") + what;
    if (!lackedText.empty())
        progress_.Print("matteforger: note: " + name + ": the plug-in asked for " + lackedText +
                        ", which this host does not give");
    void* result = picture.bits == 16 ? static_cast<void*>(original)
                   : pageCount > 1    ? static_cast<void*>(everyPage.Data())
                                      : static_cast<void*>(buffers.out);
    const Outcome saved = Save(picture, result, files, suffix, opaque, &error);
    if (saved != Outcome::written) return Fail(saved, error);
    Result r;
    r.ran = true;
    r.settings = answer.settings;
    r.megapixels = picture.width * static_cast<double>(picture.height) / 1e6;
    r.message =
        name + " -> " + (files.output == "-" ? "standard output" : files.output) + ": " + picture.Describe(!opaque);
    if (opaque) r.message += ", every pixel opaque";
    if (!picture.note.empty()) r.message += " (" + picture.note + ")";
    return r;
}

std::string PictureRunner::SaveSuffix(const Picture& picture, const PictureFiles& files) const
{
    std::string name, options;
    SplitSaveOptions(files.output, &name, &options);
    std::string suffix = files.output == "-" ? "" : fs::path(name).extension().string();
    // Standard output, and a device without a suffix (/dev/null): --format's, else the input's.
    if (suffix.empty()) {
        std::string format;
        SplitSaveOptions(s_.format, &format, &options);
        suffix = "." + (format.empty() ? InputFormat(picture) : format);
    }
    return suffix;
}

// Into a file with no name in the output's folder, named and renamed over
// the output only when complete and not cancelled: an existing output is
// replaced whole or not at all, and keeps its mode and owner. After the
// folder is opened nothing goes by path.
Outcome PictureRunner::Save(const Picture& picture, void* pixels, const PictureFiles& files, const std::string& suffix,
                            bool dropAlpha, std::string* error)
{
    if (files.output == "-") {
        std::lock_guard<std::mutex> lock(saving_);
        if (Interrupted()) {
            *error = "cancelled";
            return Outcome::cancelled;
        }
        if (!SavePixels(picture, pixels, 1, true, suffix, files.saveOptions, dropAlpha, error)) {
            *error = "cannot write standard output: " + *error;
            return Outcome::cannotWrite;
        }
        return Outcome::written;
    }
    std::string name, options;
    SplitSaveOptions(files.output, &name, &options);
    const auto cannot = [&](const std::string& why) {
        *error = "cannot write " + files.output + ": " + why;
        return Outcome::cannotWrite;
    };
    OutputPlace place;
    std::string why;
    if (!place.Open(name, &why)) return cannot(why);
    // A character device (a link to /dev/null) is written as it is:
    // nothing to replace and nowhere to put a file beside it.
    struct stat device;
    if (fstatat(place.Folder(), place.Name().c_str(), &device, AT_SYMLINK_NOFOLLOW) == 0 && S_ISCHR(device.st_mode)) {
        const int fd = openat(place.Folder(), place.Name().c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return cannot(std::strerror(errno));
        std::lock_guard<std::mutex> lock(saving_);
        const bool saved =
            !Interrupted() && SavePixels(picture, pixels, fd, true, suffix, files.saveOptions, dropAlpha, error);
        close(fd);
        if (Interrupted()) {
            *error = "cancelled";
            return Outcome::cancelled;
        }
        return saved ? Outcome::written : cannot(ExplainSave(*error, place.FolderShown()));
    }
    const std::string refusal = ReplaceRefusal(place.Folder(), place.Name());
    if (!refusal.empty()) return cannot(refusal);
    {
        // What older versions' runs, killed before they could clean up, left here.
        std::lock_guard<std::mutex> lock(saving_);
        if (swept_.insert(place.FolderShown()).second) SweepTemporaries(place.Folder(), hostTag_);
    }
    // The saver goes by the name's suffix, which the target may lack.
    OutputFile file;
    // A folder that takes no file is told in our words with its fix;
    // the system's and the library's own go to -v.
    if (!file.Create(place, suffix, &why))
        return cannot(ExplainSave(why, place.FolderShown(), why) + (s_.verbose ? " (" + why + ")" : ""));
    if (!SavePixels(picture, pixels, file.Descriptor(), false, suffix, files.saveOptions, dropAlpha, error)) {
        return cannot(ExplainSave(*error, place.FolderShown()) +
                      (s_.verbose ? " (the image library: " + *error + ")" : ""));
    }
    std::lock_guard<std::mutex> lock(saving_);
    if (Interrupted()) {
        *error = "cancelled";
        return Outcome::cancelled;
    }
    if (!file.Publish(place, &why)) return cannot(why);
    return Outcome::written;
}

}  // namespace matteforger
