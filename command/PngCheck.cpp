/*
 * Runs a PNG, from a file or from memory, through libpng and sorts what is reported into damage or
 * a note. CheckPng fills in a Reader and Check drives libpng with it; libpng calls back into
 * ReadBytes, OnError and OnWarning, which share that Reader. Damage and cancelling both leave by a
 * long jump to the setjmp in Check, so nothing after the failing call runs. Decoded rows are
 * thrown away and only the verdict comes out. PngCannotHold works from the header alone, before
 * any row is decoded.
 */
#include "command/PngCheck.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace matteforger {

const char* const truncatedText = "the file ends early";

namespace {

// Handed to libpng as both its error and its read pointer, so the callbacks reach it without
// globals. A non-empty message means damage; stopped means the pass was cancelled and says nothing
// about the file.
struct Reader {
    std::FILE* file = nullptr;
    const unsigned char* data = nullptr;
    std::size_t size = 0, at = 0;
    std::uint64_t knownSize = 0;  // the whole file's, when known
    const std::atomic<bool>* stop = nullptr;
    bool stopped = false;
    std::string message, warning;
};

// libpng requires that an error handler does not return. The message is stored first because the
// jump ends in Check, which reads it from there.
void OnError(png_structp png, png_const_charp message)
{
    static_cast<Reader*>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

// Benign errors arrive here too (they are allowed below): damage ends the
// pass at once, anything else is kept as a note.
void OnWarning(png_structp png, png_const_charp message)
{
    Reader* r = static_cast<Reader*>(png_get_error_ptr(png));
    if (IsPngDamage(message)) {
        r->message = message;
        png_longjmp(png, 1);
    }
    if (r->warning.empty()) r->warning = message;
}

void ReadBytes(png_structp png, png_bytep out, png_size_t length)
{
    Reader* r = static_cast<Reader*>(png_get_io_ptr(png));
    std::size_t got = 0;
    if (r->file) {
        got = std::fread(out, 1, length, r->file);
    } else {
        got = std::min(length, r->size - r->at);
        std::memcpy(out, r->data + r->at, got);
        r->at += got;
    }
    if (got != length) png_error(png, truncatedText);
    // The flag is looked at once per read, so a cancelled pass goes on until libpng next wants
    // bytes. No message is set, and Check then reports no damage.
    if (r->stop && r->stop->load(std::memory_order_relaxed)) {
        r->stopped = true;
        png_longjmp(png, 1);
    }
}

void Check(Reader* reader, PngVerdict* verdict)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, reader, OnError, OnWarning);
    if (png == nullptr) {
        verdict->damage = "cannot start libpng";
        return;
    }
    png_infop info = png_create_info_struct(png);
    png_infop end = png_create_info_struct(png);
    // Declared before setjmp so that a jump back passes over no destructor and the buffer is freed
    // when Check returns.
    std::vector<png_byte> row;
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, reader, ReadBytes);
        png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
        png_set_benign_errors(png, 1);
#ifdef PNG_CHECK_FOR_INVALID_INDEX_SUPPORTED
        png_set_check_for_invalid_index(png, 1);
#endif
        // Only the limits a filter host has: libpng's own default is lower.
        png_set_user_limits(png, 32767, 32767);
        png_read_info(png, info);
        // PngCannotHold wants raw header bytes, which libpng has already consumed, so the fields
        // it reads are laid out again: width at 16, height at 20, depth at 24, colour type at 25.
        unsigned char head[33] = {};
        png_save_uint_32(head + 16, png_get_image_width(png, info));
        png_save_uint_32(head + 20, png_get_image_height(png, info));
        std::memcpy(head, "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
        head[24] = png_get_bit_depth(png, info);
        head[25] = png_get_color_type(png, info);
        if (reader->knownSize > 0 && PngCannotHold(head, sizeof head, reader->knownSize)) png_error(png, truncatedText);
        const int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        row.resize(png_get_rowbytes(png, info));
        const png_uint_32 height = png_get_image_height(png, info);
        // libpng leaves palette indexes past the palette to the reader
        // (this build's own check for them reports nothing): count them here.
        png_colorp palette = nullptr;
        int entries = 0;
        const bool indexed = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE &&
                             png_get_PLTE(png, info, &palette, &entries) != 0;
        const int depth = png_get_bit_depth(png, info);
        const png_uint_32 width = png_get_image_width(png, info);
        // An interlaced picture takes several passes over all rows, and a pass fills in only its
        // own pixels. What it leaves in the shared row is zero or an index already tested.
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < height; ++y) {
                png_read_row(png, row.data(), nullptr);
                if (!indexed) continue;
                for (png_uint_32 x = 0; x < width; ++x) {
                    // Pixels are packed from the high bit down: at depth 2, x = 5 starts at bit
                    // 10, so its index is byte 1 shifted right by 4 and masked with 3.
                    const unsigned bit = x * depth;
                    const unsigned index = row[bit / 8] >> (8 - depth - bit % 8) & ((1u << depth) - 1);
                    if (index >= static_cast<unsigned>(entries)) {
                        reader->message = "palette index " + std::to_string(index) + " at " + std::to_string(x) +
                                          "," + std::to_string(y) + " is past the palette's " +
                                          std::to_string(entries) + " entries";
                        png_longjmp(png, 1);
                    }
                }
            }
        png_read_end(png, end);
        ok = reader->message.empty();
    }
    if (!ok && !reader->stopped)
        verdict->damage = reader->message.empty() ? "libpng gave up without a reason" : reader->message;
    verdict->warning = reader->warning;
    png_destroy_read_struct(&png, &info, &end);
}

}  // namespace

bool LooksLikePng(const unsigned char* head, std::size_t size)
{
    return size >= 8 && png_sig_cmp(head, 0, 8) == 0;
}

bool PngCannotHold(const unsigned char* head, std::size_t headSize, std::uint64_t fileSize)
{
    // False here means only that the header gives no answer. The 33 bytes are the signature's 8
    // and IHDR's 25: length, type, 13 bytes of data and CRC.
    if (headSize < 33 || !LooksLikePng(head, headSize) || std::memcmp(head + 12, "IHDR", 4) != 0) return false;
    auto be32 = [head](int at) {
        return std::uint64_t{head[at]} << 24 | std::uint64_t{head[at + 1]} << 16 | std::uint64_t{head[at + 2]} << 8 |
               head[at + 3];
    };
    const std::uint64_t width = be32(16), height = be32(20), depth = head[24];
    // Samples per pixel by colour type; 0 marks the types PNG does not define. A type above 6 is
    // turned away before the table is read.
    static const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    const int type = head[25];
    if (type > 6 || channels[type] == 0 || depth == 0 || depth > 16) return false;  // libpng names that itself
    // The smallest a picture's filtered rows can be (interlacing only adds).
    const std::uint64_t rowBytes = (width * channels[type] * depth + 7) / 8 + 1;
    // At 30000 x 30000 in 8-bit RGB a row is 90001 bytes and the quotient 2616308, so a file
    // shorter than that is refused.
    return height * rowBytes / 1032 > fileSize;
}

bool IsPngDamage(const std::string& message)
{
    if (message.find("CRC") != std::string::npos) return true;
    // libpng names the chunk a report is about as "tEXt: ..."; its first
    // letter is lowercase for an ancillary chunk, which the pixels do not
    // need. Reports that name no chunk (too many IDATs, a palette index)
    // are about the image itself.
    const bool named = message.size() > 6 && message[4] == ':' && message[5] == ' ' &&
                       std::all_of(message.begin(), message.begin() + 4,
                                   [](unsigned char c) { return std::isalpha(c) != 0; });
    return !named || !std::islower(static_cast<unsigned char>(message[0]));
}

PngVerdict CheckPng(const std::string& path, const unsigned char* data, std::size_t size,
                    const std::atomic<bool>* stop)
{
    PngVerdict verdict;
    Reader reader;
    reader.stop = stop;
    if (data == nullptr) {
        reader.file = std::fopen(path.c_str(), "rb");
        if (reader.file == nullptr) {
            verdict.damage = "cannot open it again for checking";
            return verdict;
        }
        struct stat st;
        // Only a regular file's size is taken; for a pipe or device knownSize stays 0, which turns
        // off the header test in Check.
        if (fstat(fileno(reader.file), &st) == 0 && S_ISREG(st.st_mode)) reader.knownSize = static_cast<std::uint64_t>(st.st_size);
    } else {
        reader.data = data;
        reader.size = size;
        reader.knownSize = size;
    }
    Check(&reader, &verdict);
    if (reader.file) std::fclose(reader.file);
    return verdict;
}

}  // namespace matteforger
