// Pictures out: saved in the format the name's suffix asks for, with the
// input's metadata, and the savers' names and options checked before any
// work.
#include "command/ImageFiles.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "command/ImageLibrary.h"
#include "command/PngDeflate.h"

using vips::VImage;

namespace matteforger {

namespace {

// Fields that describe the pixels rather than the picture: the output's own
// layout decides them.
bool IsLayoutField(const char* name)
{
    static const char* const fields[] = {"width",
                                         "height",
                                         "bands",
                                         "format",
                                         "coding",
                                         "interpretation",
                                         "xoffset",
                                         "yoffset",
                                         "xres",
                                         "yres",
                                         "filename",
                                         "mode",
                                         "vips-loader",
                                         "bits-per-sample",
                                         "palette-bit-depth",
                                         "palette",
                                         "interlaced",
                                         "n-pages",
                                         "page-height",
                                         "heif-primary",
                                         "heif-bitdepth",
                                         "gif-palette",
                                         "background",
                                         "jpeg-multiscan",
                                         "jpeg-chroma-subsample"};
    for (const char* f : fields)
        if (std::strcmp(name, f) == 0) return true;
    return false;
}

// `alone`: the caller holds the library lock alone, and may clear its buffer.
// The saver's class name for `suffix` ("VipsForeignSavePngTarget"), or "".
std::string SaverFor(const std::string& suffix)
{
    const char* saver = vips_foreign_find_save_target(suffix.c_str());
    return saver != nullptr ? saver : "";
}

// Save options as libvips reads them, "a=1,B = 2": each key in lower case
// and without spaces around it, with what follows its '=' if anything does.
std::vector<std::pair<std::string, std::optional<std::string>>> OptionItems(const std::string& options)
{
    std::vector<std::pair<std::string, std::optional<std::string>>> items;
    for (std::size_t at = 0; at <= options.size();) {
        std::size_t end = options.find(',', at);
        if (end == std::string::npos) end = options.size();
        const std::size_t equals = std::min(options.find('=', at), end);
        std::string key = options.substr(at, equals - at);
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        while (!key.empty() && key.front() == ' ') key.erase(0, 1);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        items.emplace_back(key, equals < end ? std::optional<std::string>(options.substr(equals + 1, end - equals - 1))
                                             : std::nullopt);
        at = end + 1;
    }
    return items;
}

// The deflate level a PNG's options ask for: libvips's default (6) unless
// they say otherwise; 0 when they ask for none, which the saver does itself.
int PngLevel(const std::string& options)
{
    int level = 6;
    for (const auto& [key, value] : OptionItems(options)) {
        if (key != "compression" || !value) continue;
        char* stop = nullptr;
        const long asked = std::strtol(value->c_str(), &stop, 10);
        // What the saver would refuse, it is left to refuse.
        if (stop == value->c_str() || asked < 0 || asked > 9) return 0;
        level = static_cast<int>(asked);
    }
    return level;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, std::string* error)
{
    for (std::size_t at = 0; at < size;) {
        const ssize_t n = write(fd, data + at, size - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = std::strerror(n < 0 ? errno : EIO);
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
}

gint64 WriteToDeflate(VipsTargetCustom*, const void* data, gint64 length, void* deflate)
{
    auto* d = static_cast<PngDeflate*>(deflate);
    return d->Feed(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length)) ? length : -1;
}

bool SaveOnce(const Picture& picture, void* pixels, int fd, bool stream, const std::string& suffix,
              const std::string& options, bool dropAlpha, bool alone, std::string* error)
{
    try {
        VImage out = VImage::new_from_memory(pixels, picture.Bytes(), picture.width, picture.height, picture.planes,
                                             picture.bits == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
        if (dropAlpha) out = out.extract_band(0, VImage::option()->set("n", picture.planes - 1));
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
        // The pages as they were read: the saver writes each as its own
        // (TIFF pages, GIF and WebP frames, with the delays and loop copied above).
        if (picture.PagesRead() > 1) out.set(VIPS_META_PAGE_HEIGHT, picture.pageHeight);
        const std::string saver = SaverFor(suffix);
        const bool png = saver.rfind("VipsForeignSavePng", 0) == 0;
        // Masks are flat fields of colour, whose edges lossy WebP smears.
        const bool webp = saver.rfind("VipsForeignSaveWebp", 0) == 0;
        if (alone) vips_error_clear();
        // The user's options come after ours in the bracket, so theirs win;
        // but a PNG's image data is written stored and deflated again on
        // every core (PngDeflate), at the level the user asked for.
        std::string given = webp && !ChoosesQuality(options) ? "lossless" : "";
        if (!options.empty()) given += (given.empty() ? "" : ",") + options;
        const int level = png ? PngLevel(options) : 0;
        if (level > 0) given += std::string(given.empty() ? "" : ",") + "compression=0";
        const std::string format = suffix + (given.empty() ? "" : "[" + given + "]");
        // A file of our own, unnamed until complete: a second try starts it
        // afresh.
        if (!stream && (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)) {
            *error = std::strerror(errno);
            return false;
        }
        if (level > 0) {
            // As below: a stream whole in memory first, a file written as it comes.
            std::string whole, writeError;
            PngDeflate deflate(level, [&](const std::uint8_t* data, std::size_t size) {
                if (!stream) return WriteAll(fd, data, size, &writeError);
                whole.append(reinterpret_cast<const char*>(data), size);
                return true;
            });
            VipsTargetCustom* target = vips_target_custom_new();
            g_signal_connect(target, "write", G_CALLBACK(WriteToDeflate), &deflate);
            out.write_to_target(format.c_str(), vips::VTarget(VIPS_TARGET(target)));
            if (!deflate.Finish()) {
                *error = writeError.empty() ? deflate.Error() : writeError;
                return false;
            }
            return !stream || WriteAll(fd, reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size(), error);
        }
        if (stream) {
            // Whole in memory first: some savers (TIFF) seek back, which a
            // pipe cannot, and a failed write must not pass for a result.
            void* buffer = nullptr;
            std::size_t size = 0;
            out.write_to_buffer(format.c_str(), &buffer, &size);
            std::unique_ptr<void, decltype(&g_free)> owned(buffer, &g_free);
            if (!WriteAll(fd, static_cast<const std::uint8_t*>(buffer), size, error)) return false;
        } else {
            out.write_to_target(format.c_str(), vips::VTarget::new_to_descriptor(fd));
        }
    } catch (const vips::VError&) {
        if (alone) *error = VipsError();
        return false;
    }
    return true;
}

}  // namespace

bool SavesPages(const std::string& suffix)
{
    const LibraryAlone alone;  // an unknown suffix leaves words in the buffer
    const std::string saver = SaverFor(suffix);
    vips_error_clear();
    for (const char* kind : {"VipsForeignSaveTiff", "VipsForeignSaveCgif", "VipsForeignSaveGif", "VipsForeignSaveWebp"})
        if (saver.rfind(kind, 0) == 0) return true;
    return false;
}

bool ChoosesQuality(const std::string& options)
{
    // What sets WebP's quality or losslessness, by libvips's names in any case.
    static const char* const keys[] = {"q", "lossless", "near_lossless", "alpha_q", "preset"};
    for (const auto& item : OptionItems(options))
        for (const char* k : keys)
            if (item.first == k) return true;
    return false;
}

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
    static const Named suffixes[] = {
        {"jpeg", "jpg"}, {"tiff", "tif"}, {"jp2k", "jp2"}, {"rad", "hdr"}, {"heif", "heic"}};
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
    // Results are written to descriptors: a saver without a target form
    // cannot write one.
    const LibraryAlone alone;
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && name.find('/', dot) == std::string::npos &&
           vips_foreign_find_save(name.c_str()) != nullptr &&
           vips_foreign_find_save_target(name.substr(dot).c_str()) != nullptr;
}

bool SavePixels(const Picture& picture, void* pixels, int fd, bool stream, const std::string& suffix,
                const std::string& options, bool dropAlpha, std::string* error)
{
    // A stream cannot be written twice: that one save has the library to itself.
    if (stream) {
        const LibraryAlone alone;
        return SaveOnce(picture, pixels, fd, stream, suffix, options, dropAlpha, true, error);
    }
    {
        std::shared_lock<std::shared_mutex> lock(LibraryLock());
        if (SaveOnce(picture, pixels, fd, stream, suffix, options, dropAlpha, false, error)) return true;
    }
    // Failed beside other work: again alone, for the library's own words.
    const LibraryAlone alone;
    return SaveOnce(picture, pixels, fd, stream, suffix, options, dropAlpha, true, error);
}

}  // namespace matteforger
