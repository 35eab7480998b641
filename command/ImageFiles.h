// Pictures in and out through libvips: any format it loads, normalised to
// what a host hands a filter (gray or RGB, 8 or 16 bits, transparency last);
// saved in the format the output's suffix names, with the input's metadata.
// Read in ImageRead.cpp, saved in ImageSave.cpp; both share the library's
// one error buffer through ImageLibrary.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <vips/vips8>

#include "command/PngCheck.h"

namespace matteforger {

// What decoding one picture may cost: its pixels, and the time from the
// first row to the last.
struct DecodeLimits {
    std::uint64_t maxPixels = 32767ull * 32767;  // what a filter host can address
    double seconds = 120;
};

struct Picture {
    std::string path;     // as given ("-": standard input)
    // The file, opened once by its exact name; every reading goes through
    // this descriptor (as /proc/self/fd/N, each with its own offset).
    std::shared_ptr<int> file;
    std::string readPath;
    DecodeLimits limits;
    bool pastLimit = false;  // refused for --max-pixels or --decode-timeout
    // What the loader holds beside the rows it hands over, where it decodes
    // whole frames first (WebP, GIF, interlaced PNG, progressive JPEG).
    std::uint64_t decoderBytes = 0;
    vips::VImage image;   // normalised, read once from top to bottom
    vips::VImage source;  // as loaded, for its metadata
    int width = 0, height = 0, planes = 0, bits = 8;
    int pages = 1;  // the file's
    // Every page read, as one tall image of pages of pageHeight rows
    // (OpenPicture's allPages and a file of several); else only the first.
    bool allPages = false;
    int pageHeight = 0;
    bool gray = false, alpha = false;
    bool colourConverted = false;  // the file's colour space was not gray or RGB
    std::string note;              // what was changed on the way in, if anything
    std::shared_ptr<std::string> bytes;  // standard input's bytes, which the image reads from
    std::shared_future<PngVerdict> check;  // the strict PNG pass, for PNG files
    // Declared after `check`: when the last copy of the picture goes, the
    // pass is told to stop before the future waits for it.
    std::shared_ptr<void> checkStop;
    // The strict pass's damage once it is in ("" when there is none or it passed).
    std::string CheckResult() const { return check.valid() ? check.get().damage : std::string(); }
    std::size_t SampleCount() const { return static_cast<std::size_t>(width) * height * planes; }
    std::size_t Bytes() const { return SampleCount() * (bits / 8); }
    int PagesRead() const { return pageHeight > 0 ? height / pageHeight : 1; }
    // `withAlpha`: the result keeps its transparency.
    std::string Describe(bool withAlpha = true) const;
};

// Opens `path` ("-": standard input), the name taken as it is (brackets
// are part of it, never load options), and checks it can be filtered
// within `limits`. False with a message that names the problem;
// `pastLimit` then says whether a limit refused it. `allPages`: a file of
// several pages is read whole, all of them counted against the limits.
bool OpenPicture(const std::string& path, Picture* picture, std::string* error, const DecodeLimits& limits = {},
                 bool allPages = false);

// Decodes the whole picture into `host` in the host's layout and scale. For
// 16-bit pictures `original` receives the file's own samples too.
// `rowsDone`, when given, counts the rows as they arrive (for a progress
// bar); `cancel`, when given and set, stops the reading. Damage the strict
// PNG pass finds stops it too. A benign PNG warning joins the note. `room`,
// when given, is asked for the bytes of `host` up to an end before rows are
// written there, so memory is taken as the pixels arrive; false stops the
// reading (it says why itself).
bool ReadPixels(Picture& picture, std::uint8_t* host, std::uint16_t* original, std::string* error,
                std::atomic<int>* rowsDone = nullptr, const std::atomic<bool>* cancel = nullptr,
                const std::function<bool(std::uint64_t end)>& room = nullptr);

// Saves `pixels` (the picture's layout, file scale) to the descriptor `fd`
// in the format of `suffix` (".png"), with the saver's `options`
// ("Q=95,strip") when there are some. A file is written through libvips's
// target for the descriptor (and started afresh if it has to be written
// again); a `stream` (standard output) is written whole from memory.
// `dropAlpha`: written without the transparency (every pixel is opaque).
// The pages of a picture read whole are written as the file's pages.
bool SavePixels(const Picture& picture, void* pixels, int fd, bool stream, const std::string& suffix,
                const std::string& options, bool dropAlpha, std::string* error);

// True when the saver of `suffix` (".tif") writes several pages into one file.
bool SavesPages(const std::string& suffix);

// True when save `options` ("Q=80,strip") choose WebP's quality or
// losslessness themselves; otherwise masks are written lossless.
bool ChoosesQuality(const std::string& options);

// Checks save options for the saver of `name`'s suffix before any work.
// False with the library's reason.
bool CheckSaveOptions(const std::string& name, const std::string& options, std::string* why);

// The suffix of the format the picture was read from (png, tif, jpg, ...),
// or "png" when libvips cannot write that format.
std::string InputFormat(const Picture& picture);

// True when libvips can save files with this name's suffix to a descriptor.
bool CanSave(const std::string& name);

}  // namespace matteforger
