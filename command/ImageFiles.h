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

struct Picture {
    std::string path;     // as given ("-": standard input)
    vips::VImage image;   // normalised, read once from top to bottom
    vips::VImage source;  // as loaded, for its metadata
    int width = 0, height = 0, planes = 0, bits = 8;
    int pages = 1;        // the file's; only the first is read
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
    std::string Describe() const;
};

// Opens `path` ("-": standard input) and checks it can be filtered. False
// with a message that names the problem.
bool OpenPicture(const std::string& path, Picture* picture, std::string* error);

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

// Saves `pixels` (the picture's layout, file scale) to `path` ("-" writes
// `stream`, standard output unless another is given, in `format`), in the
// format the suffix names, with the saver's `options` ("Q=95,strip") when
// there are some.
bool SavePixels(const Picture& picture, void* pixels, const std::string& path, const std::string& format,
                const std::string& options, std::string* error, int stream = 1);

// Checks save options for the saver of `name`'s suffix before any work.
// False with the library's reason.
bool CheckSaveOptions(const std::string& name, const std::string& options, std::string* why);

// The suffix of the format the picture was read from (png, tif, jpg, ...),
// or "png" when libvips cannot write that format.
std::string InputFormat(const Picture& picture);

// True when libvips can save files with this name's suffix.
bool CanSave(const std::string& name);

}  // namespace matteforger
