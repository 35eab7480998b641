// A PNG's image data deflated on every core. libpng deflates on one thread,
// which for a large mask takes longer than all the rest of a call; so the
// saver writes the image data stored (compression=0) and this re-deflates
// that stream in strips at once, each strip primed with the 32 KiB before
// it, into one zlib stream: the file libvips would have written at `level`,
// every chunk but the image data's byte for byte, in deflate blocks of its
// own. Needs no libvips: it only reads and writes bytes.  [portable]
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace matteforger {

class PngDeflate {
public:
    // `sink` takes the new file's bytes in order; false stops the work
    // (and the sink knows why).
    using Sink = std::function<bool(const std::uint8_t* data, std::size_t size)>;
    // `level` 1 to 9, as zlib's. The deflating runs on one thread a core,
    // shared by every PngDeflate of the process.
    PngDeflate(int level, Sink sink);
    ~PngDeflate();
    PngDeflate(const PngDeflate&) = delete;
    PngDeflate& operator=(const PngDeflate&) = delete;

    // The PNG file's bytes as the saver writes them, in pieces of any size.
    bool Feed(const std::uint8_t* data, std::size_t size);
    // After its last byte: true when the file was whole and all of it went out.
    bool Finish();
    // Why Feed or Finish said false, when it was not the sink.
    const std::string& Error() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace matteforger
