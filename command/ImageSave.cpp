// Pictures out: saved in the format the name's suffix asks for, with the
// input's metadata, and the savers' names and options checked before any
// work.
#include "command/ImageFiles.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "command/ImageLibrary.h"

using vips::VImage;

namespace matteforger {

namespace {

// Fields that describe the pixels rather than the picture: the output's own
// layout decides them.
bool IsLayoutField(const char* name)
{
    static const char* const fields[] = {"width", "height", "bands", "format", "coding", "interpretation",
                                         "xoffset", "yoffset", "xres", "yres", "filename", "mode",
                                         "vips-loader", "bits-per-sample", "palette-bit-depth", "palette",
                                         "interlaced", "n-pages", "page-height", "heif-primary", "heif-bitdepth",
                                         "gif-palette", "background", "jpeg-multiscan", "jpeg-chroma-subsample"};
    for (const char* f : fields)
        if (std::strcmp(name, f) == 0) return true;
    return false;
}

// `alone`: the caller holds the library lock alone, and may clear its buffer.
bool SaveOnce(const Picture& picture, void* pixels, const std::string& path, const std::string& format,
              const std::string& options, bool alone, std::string* error, int stream = 1)
{
    try {
        VImage out = VImage::new_from_memory(pixels, picture.Bytes(), picture.width, picture.height, picture.planes,
                                             picture.bits == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
        const VipsInterpretation interpretation =
            picture.gray ? (picture.bits == 16 ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                         : (picture.bits == 16 ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
        out = out.copy(VImage::option()
                           ->set("interpretation", interpretation)
                           ->set("xres", picture.source.xres())
                           ->set("yres", picture.source.yres()));
        // The picture's metadata travels with it: colour profile, resolution
        // unit, EXIF, XMP, comments. A profile for another colour space
        // stays behind when the colours were converted.
        VipsImage* source = picture.source.get_image();
        gchar** fields = vips_image_get_fields(source);
        for (gchar** f = fields; f && *f; ++f) {
            if (IsLayoutField(*f)) continue;
            if (picture.colourConverted && std::strcmp(*f, VIPS_META_ICC_NAME) == 0) continue;
            GValue value = G_VALUE_INIT;
            if (vips_image_get(source, *f, &value) == 0) {
                vips_image_set(out.get_image(), *f, &value);
                g_value_unset(&value);
            }
        }
        g_strfreev(fields);
        // PNG at deflate level 4 instead of the saver's 6: masks come out
        // about 2% larger in our benchmark and are written in 60% of the
        // time, still smaller than ImageMagick's own default output.
        const char* saver = path == "-" ? vips_foreign_find_save_target(("." + format).c_str())
                                        : vips_foreign_find_save(path.c_str());
        const bool png = saver != nullptr && std::strncmp(saver, "VipsForeignSavePng", 18) == 0;
        if (alone) vips_error_clear();
        // The user's options come after ours in the bracket, so theirs win.
        std::string given = png ? "compression=4" : "";
        if (!options.empty()) given += (given.empty() ? "" : ",") + options;
        const std::string suffix = given.empty() ? "" : "[" + given + "]";
        if (path == "-") {
            // Whole in memory first: some savers (TIFF) seek back, which a
            // pipe cannot, and a failed write must not pass for a result.
            void* buffer = nullptr;
            std::size_t size = 0;
            out.write_to_buffer(("." + format + suffix).c_str(), &buffer, &size);
            std::unique_ptr<void, decltype(&g_free)> owned(buffer, &g_free);
            for (std::size_t at = 0; at < size;) {
                const ssize_t n = write(stream, static_cast<const char*>(buffer) + at, size - at);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    *error = std::strerror(errno);
                    return false;
                }
                at += static_cast<std::size_t>(n);
            }
        } else
            out.write_to_file((path + suffix).c_str());
    } catch (const vips::VError&) {
        if (alone) *error = VipsError();
        return false;
    }
    return true;
}

}  // namespace

bool CheckSaveOptions(const std::string& name, const std::string& options, std::string* why)
{
    // It reads and clears the library's error text: the library to itself.
    const LibraryAlone alone;
    const char* saver = vips_foreign_find_save(name.c_str());
    if (saver == nullptr) {
        *why = VipsError();
        return false;
    }
    VipsOperation* operation = vips_operation_new(saver);
    if (operation == nullptr) {
        *why = VipsError();
        return false;
    }
    const bool fine = vips_object_set_from_string(VIPS_OBJECT(operation), options.c_str()) == 0;
    if (!fine) {
        *why = VipsError();
        // "jpegsave: no property named `bogus'": the saver's own name is the library's business.
        const std::size_t colon = why->find(": ");
        if (colon != std::string::npos && why->find(' ') > colon) why->erase(0, colon + 2);
    }
    g_object_unref(operation);
    return fine;
}

std::string InputFormat(const Picture& picture)
{
    std::unique_lock<std::shared_mutex> lock(LibraryLock());
    const char* loader = nullptr;
    VipsImage* source = picture.source.get_image();
    if (source == nullptr || vips_image_get_string(source, "vips-loader", &loader) != 0 || loader == nullptr) {
        vips_error_clear();
        return "png";
    }
    std::string base(loader);
    base = base.substr(0, base.find("load"));
    struct Named {
        const char* loader;
        const char* suffix;
    };
    static const Named suffixes[] = {{"jpeg", "jpg"}, {"tiff", "tif"}, {"jp2k", "jp2"}, {"rad", "hdr"},
                                     {"heif", "heic"}};
    for (const Named& n : suffixes)
        if (base == n.loader) base = n.suffix;
    if (base == "heic") {
        const char* compression = nullptr;
        if (vips_image_get_typeof(source, "heif-compression") != 0 &&
            vips_image_get_string(source, "heif-compression", &compression) == 0 && compression != nullptr &&
            std::strcmp(compression, "av1") == 0)
            base = "avif";
    }
    lock.unlock();  // CanSave takes it itself
    return !base.empty() && CanSave("x." + base) ? base : "png";
}

bool CanSave(const std::string& name)
{
    // A name it cannot save leaves words in the buffer: cleared, alone.
    const LibraryAlone alone;
    return vips_foreign_find_save(name.c_str()) != nullptr;
}

bool SavePixels(const Picture& picture, void* pixels, const std::string& path, const std::string& format,
                const std::string& options, std::string* error, int stream)
{
    // Standard output cannot be written twice: that one save has the library to itself.
    if (path == "-") {
        const LibraryAlone alone;
        return SaveOnce(picture, pixels, path, format, options, true, error, stream);
    }
    {
        std::shared_lock<std::shared_mutex> lock(LibraryLock());
        if (SaveOnce(picture, pixels, path, format, options, false, error)) return true;
    }
    // Failed beside other work: again alone, for the library's own words.
    const LibraryAlone alone;
    return SaveOnce(picture, pixels, path, format, options, true, error);
}

}  // namespace matteforger
