#include "command/PngCheck.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace matteforger {

const char* const truncatedText = "the file ends early";

namespace {

struct Reader {
    std::FILE* file = nullptr;
    const unsigned char* data = nullptr;
    std::size_t size = 0, at = 0;
    std::string message;
};

void OnError(png_structp png, png_const_charp message)
{
    static_cast<Reader*>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

// Warnings count as errors here: every one libpng gives while reading
// is about the file's own bytes.
void OnWarning(png_structp png, png_const_charp message)
{
    Reader* r = static_cast<Reader*>(png_get_error_ptr(png));
    if (r->message.empty()) r->message = message;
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
}

bool Check(Reader* reader, std::string* error)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, reader, OnError, OnWarning);
    if (png == nullptr) {
        *error = "cannot start libpng";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    png_infop end = png_create_info_struct(png);
    std::vector<png_byte> row;
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, reader, ReadBytes);
        png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
        png_set_benign_errors(png, 0);
#ifdef PNG_CHECK_FOR_INVALID_INDEX_SUPPORTED
        png_set_check_for_invalid_index(png, 1);
#endif
        // Only the limits a filter host has: libpng's own default is lower.
        png_set_user_limits(png, 32767, 32767);
        png_read_info(png, info);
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
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < height; ++y) {
                png_read_row(png, row.data(), nullptr);
                if (!indexed) continue;
                for (png_uint_32 x = 0; x < width; ++x) {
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
    if (!ok) *error = reader->message.empty() ? "libpng gave up without a reason" : reader->message;
    png_destroy_read_struct(&png, &info, &end);
    return ok;
}

}  // namespace

bool LooksLikePng(const unsigned char* head, std::size_t size)
{
    return size >= 8 && png_sig_cmp(head, 0, 8) == 0;
}

bool CheckPng(const std::string& path, const unsigned char* data, std::size_t size, std::string* error)
{
    Reader reader;
    if (data == nullptr) {
        reader.file = std::fopen(path.c_str(), "rb");
        if (reader.file == nullptr) {
            *error = "cannot open it again for checking";
            return false;
        }
    } else {
        reader.data = data;
        reader.size = size;
    }
    const bool ok = Check(&reader, error);
    if (reader.file) std::fclose(reader.file);
    return ok;
}

}  // namespace matteforger
