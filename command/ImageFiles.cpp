#include "command/ImageFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <fstream>
#include <future>
#include <shared_mutex>
#include <iterator>
#include <memory>
#include <iostream>
#include <vector>

#include "client/Job.h"
#include "command/HostRows.h"
#include "command/PngCheck.h"

using vips::VImage;

namespace matteforger {

namespace {

bool Contains(const std::string& text, const char* what)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find(what) != std::string::npos;
}

// The library's words, with a first phrase that says what kind of problem it is.
std::string Explain(const std::string& raw)
{
    if (Contains(raw, "not a known file format") || Contains(raw, "is not a known"))
        return "not a picture: no image loader recognises its contents";
    if (raw == truncatedText) return "truncated: the file ends before its picture does";
    if (Contains(raw, "crc")) return "damaged: a checksum (CRC) does not match (" + raw + ")";
    if (Contains(raw, "incorrect data check") || Contains(raw, "adler"))
        return "damaged: the compressed data's checksum does not match (" + raw + ")";
    if (Contains(raw, "truncat") || Contains(raw, "premature end") || Contains(raw, "unexpected end") ||
        Contains(raw, "not enough image data") || Contains(raw, "read error") || Contains(raw, "out of data") ||
        Contains(raw, "end of file") || Contains(raw, "short read"))
        return "truncated or damaged (" + raw + ")";
    if (Contains(raw, "block") || Contains(raw, "distance") || Contains(raw, "code length") ||
        Contains(raw, "invalid code") || Contains(raw, "too many length"))
        return "damaged: the compressed data is corrupt (" + raw + ")";
    if (Contains(raw, "palette index")) return "damaged: " + raw;
    if (Contains(raw, "ihdr")) return "damaged: its header is invalid (" + raw + ")";
    return "damaged or unsupported (" + raw + ")";
}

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

struct Sink {
    const Picture* picture;
    std::uint8_t* host;
    std::uint16_t* original;
    std::atomic<int>* rowsDone;
    const std::atomic<bool>* cancel;
    std::shared_future<PngVerdict> check;  // this thread's own copy
    const std::function<bool(std::uint64_t)>* room;
    bool* noRoom;
};

bool CheckFoundDamage(const std::shared_future<PngVerdict>& check);

int WriteArea(VipsRegion* region, VipsRect* area, void* data)
{
    const Sink& sink = *static_cast<Sink*>(data);
    const Picture& p = *sink.picture;
    if (sink.cancel && sink.cancel->load()) {
        vips_error("matteforger", "cancelled");
        return -1;
    }
    // The strict pass saw damage: no point decoding (or, for a header that
    // promises far more than the file holds, inventing) the rest.
    if (CheckFoundDamage(sink.check)) {
        vips_error("matteforger", "damaged");
        return -1;
    }
    if (*sink.room) {
        const std::uint64_t pixelBytes = static_cast<std::uint64_t>(p.planes) * (p.bits / 8);
        const std::uint64_t end = static_cast<std::uint64_t>(area->top + area->height) * p.width * pixelBytes;
        if (!(*sink.room)(end)) {
            *sink.noRoom = true;
            vips_error("matteforger", "no room");
            return -1;
        }
    }
    HostRows rows;
    rows.width = p.width;
    rows.height = p.height;
    rows.planes = p.planes;
    rows.bits = p.bits;
    rows.host = sink.host;
    rows.original = sink.original;
    for (int y = area->top; y < area->top + area->height; ++y)
        if (!rows.Place(area->left, y, area->width,
                        reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region, area->left, y)))) {
            vips_error("matteforger", "rows outside the picture");
            return -1;
        }
    if (sink.rowsDone) sink.rowsDone->store(area->top + area->height, std::memory_order_relaxed);
    return 0;
}

}  // namespace

std::string VipsError()
{
    std::string text = vips_error_buffer();
    vips_error_clear();
    // One line: the library stacks a line per layer it passed through.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
    }
    std::string joined;
    for (const std::string& line : lines) joined += (joined.empty() ? "" : "; ") + line;
    return joined.empty() ? "no reason given by the image library" : joined;
}

std::string Picture::Describe() const
{
    std::string text = std::to_string(width) + " x " + std::to_string(height) + ", ";
    text += gray ? "gray" : "RGB";
    if (alpha) text += " with transparency";
    text += ", " + std::to_string(bits) + "-bit";
    return text;
}

namespace {

// libvips keeps one error buffer for the whole process, which every thread
// adds to. All our work with the library holds this lock shared and never
// clears the buffer; it is cleared only by a thread holding the lock alone.
// So a picture read while the buffer stayed empty is clean, and one that
// failed, or was read while anything (its own decoder or another picture's)
// left words there, is read again holding the lock alone, after a clear:
// what the buffer then holds is that picture's own, whatever else runs.
// Failures are rare, so a batch pays for them only when they happen.
std::shared_mutex& LibraryLock()
{
    // No operation cache either: a picture read again after a failure must
    // be decoded afresh (its decoder saying again what it found), not handed
    // back half consumed. Each file is loaded once otherwise, so the cache
    // never saves a batch anything.
    static std::shared_mutex* lock = [] {
        vips_cache_set_max(0);
        return new std::shared_mutex;
    }();
    return *lock;
}

// Whether the buffer is empty, leaving it as it is (the library's copy
// function would clear it).
bool LibraryQuiet()
{
    const char* text = vips_error_buffer();
    return text == nullptr || *text == '\0';
}

// vips tries its loaders in a fixed order, asking each whether the file is
// its kind. The TIFF loader's answer clears the error buffer when the file
// is not a whole TIFF (and loaders after it are asked only then), which
// would wipe another picture's words mid-read. So a file may be opened
// beside other pictures' work only when a loader before that one claims
// it (PNG, JPEG, WebP, GIF and the like); any other is opened alone.
void* ClaimedEarly(VipsForeignClass* kind, void* path, void*)
{
    const char* name = VIPS_OBJECT_CLASS(kind)->nickname;
    if (std::strncmp(name, "tiffload", 8) == 0 || std::strncmp(name, "magickload", 10) == 0) return kind;
    VipsForeignLoadClass* load = VIPS_FOREIGN_LOAD_CLASS(kind);
    return load->is_a && load->is_a(static_cast<const char*>(path)) ? kind : nullptr;
}

bool OpensBesideOthers(const std::string& path)
{
    if (path == "-") return false;  // one picture, nothing beside it
    auto* kind = static_cast<VipsForeignClass*>(
        vips_foreign_map("VipsForeignLoad", reinterpret_cast<VipsSListMap2Fn>(ClaimedEarly),
                         const_cast<char*>(path.c_str()), nullptr));
    if (kind == nullptr) return false;
    const char* name = VIPS_OBJECT_CLASS(kind)->nickname;
    return std::strncmp(name, "tiffload", 8) != 0 && std::strncmp(name, "magickload", 10) != 0;
}

enum class Loaded { ok, refused, libraryFailed };

// Opens the file through libvips and brings it to a host's layout. On
// `refused`, `*error` has our words; on `libraryFailed` the library's are
// in its buffer.
Loaded Load(Picture* picture, std::string* error, bool* converting)
{
    VImage image;
    *converting = false;
    try {
        // Every decoder warning counts: a damaged file is refused, not guessed at.
        auto options = VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_WARNING);
        if (picture->path == "-")
            image = VImage::new_from_buffer(*picture->bytes, "", options);
        else
            image = VImage::new_from_file(picture->path.c_str(), options);
    } catch (const vips::VError&) {
        return Loaded::libraryFailed;
    }
    picture->source = image;
    picture->note.clear();
    picture->colourConverted = false;
    *converting = true;
    try {
        const VipsInterpretation interpretation = image.interpretation();
        VipsBandFormat format = image.format();
        const bool deep = format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_CHAR;
        if (format == VIPS_FORMAT_COMPLEX || format == VIPS_FORMAT_DPCOMPLEX) {
            *error = "complex-valued samples: nothing a filter host can show";
            return Loaded::refused;
        }
        const bool rgbish = interpretation == VIPS_INTERPRETATION_sRGB || interpretation == VIPS_INTERPRETATION_RGB16 ||
                            interpretation == VIPS_INTERPRETATION_RGB || interpretation == VIPS_INTERPRETATION_MULTIBAND;
        if (image.bands() > 2 && !(rgbish && image.bands() <= 4)) {
            // CMYK, Lab, linear light and the like: to sRGB, keeping transparency.
            image = image.colourspace(deep ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
            picture->colourConverted = true;
            picture->note = std::string("converted from ") + vips_enum_nick(VIPS_TYPE_INTERPRETATION, interpretation) +
                            " to RGB";
            format = image.format();
        }
        if (format == VIPS_FORMAT_FLOAT || format == VIPS_FORMAT_DOUBLE) {
            *error = "floating-point samples; convert them to 8 or 16 bits first";
            return Loaded::refused;
        }
        if (format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_USHORT) {
            const bool wide = format != VIPS_FORMAT_CHAR;
            image = image.cast(wide ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
            picture->note += std::string(picture->note.empty() ? "" : "; ") + "samples cast from " +
                             vips_enum_nick(VIPS_TYPE_BAND_FORMAT, format) + " to " + (wide ? "16" : "8") + " bits";
        }
        if (image.bands() > 4) {
            *error = std::to_string(image.bands()) + " channels; a filter host takes gray or RGB with one transparency";
            return Loaded::refused;
        }
    } catch (const vips::VError&) {
        return Loaded::libraryFailed;
    }
    picture->image = image;
    picture->width = image.width();
    picture->height = image.height();
    picture->planes = image.bands();
    picture->bits = image.format() == VIPS_FORMAT_USHORT ? 16 : 8;
    picture->gray = picture->planes <= 2;
    picture->pages =
        picture->source.get_typeof(VIPS_META_N_PAGES) != 0 ? std::max(1, picture->source.get_int(VIPS_META_N_PAGES)) : 1;
    picture->alpha = picture->planes == 2 || picture->planes == 4;
    return Loaded::ok;
}

// True when the strict pass has already found damage; never waits for it.
bool CheckFoundDamage(const std::shared_future<PngVerdict>& check)
{
    return check.valid() && check.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
           !check.get().damage.empty();
}

}  // namespace

bool OpenPicture(const std::string& path, Picture* picture, std::string* error)
{
    if (path != "-") {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            *error = errno == ENOENT ? "no such file" : std::strerror(errno);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            *error = "is a folder, not a picture";
            return false;
        }
        if (access(path.c_str(), R_OK) != 0) {
            *error = std::string("cannot open it: ") + std::strerror(errno);
            return false;
        }
        if (st.st_size == 0) {
            *error = "empty file, not a picture";
            return false;
        }
    }
    picture->path = path;
    // Standard input is read whole: the image and the strict check both need it.
    unsigned char head[33] = {};
    std::size_t headSize = 0;
    std::uint64_t fileSize = 0;
    if (path == "-") {
        picture->bytes = std::make_shared<std::string>(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        if (picture->bytes->empty()) {
            *error = "nothing on standard input";
            return false;
        }
        headSize = std::min<std::size_t>(sizeof head, picture->bytes->size());
        std::memcpy(head, picture->bytes->data(), headSize);
        fileSize = picture->bytes->size();
    } else {
        std::ifstream file(path, std::ios::binary);
        file.read(reinterpret_cast<char*>(head), sizeof head);
        headSize = static_cast<std::size_t>(file.gcount());
        file.seekg(0, std::ios::end);
        fileSize = static_cast<std::uint64_t>(file.tellg());
    }

    if (LooksLikePng(head, headSize)) {
        const std::shared_ptr<std::string> bytes = picture->bytes;
        const auto stop = std::make_shared<std::atomic<bool>>(false);
        picture->check = std::async(std::launch::async, [path, bytes, stop] {
                             return bytes ? CheckPng("", reinterpret_cast<const unsigned char*>(bytes->data()),
                                                     bytes->size(), stop.get())
                                          : CheckPng(path, nullptr, 0, stop.get());
                         }).share();
        picture->checkStop = std::shared_ptr<void>(nullptr, [stop](void*) { stop->store(true); });
    }
    std::string says;
    bool converting = false;
    Loaded loaded;
    bool quiet = false;
    bool beside;
    {
        std::shared_lock<std::shared_mutex> lock(LibraryLock());
        beside = OpensBesideOthers(path);
        if (beside) {
            loaded = Load(picture, &says, &converting);
            quiet = LibraryQuiet();
        }
    }
    if (!beside) loaded = Loaded::ok;  // then opened alone, just below
    if (loaded == Loaded::ok && !quiet) {
        // A file that has to be opened alone, or words while the header
        // was read, ours or another picture's: (again) alone. What a loader
        // says while its header is read without failing (the HEIF loader
        // notes a seek, say) is no damage; what it says while decoding is.
        std::unique_lock<std::shared_mutex> lock(LibraryLock());
        vips_error_clear();
        loaded = Load(picture, &says, &converting);
        if (loaded == Loaded::libraryFailed) says = VipsError();
        vips_error_clear();
    } else if (loaded == Loaded::libraryFailed) {
        // The strict pass's reason comes first; failing that, the library's
        // own words, asked for again with nothing else running.
        const std::string checkSays = picture->CheckResult();
        std::unique_lock<std::shared_mutex> lock(LibraryLock());
        vips_error_clear();
        if (!checkSays.empty()) {
            *error = Explain(checkSays);
            return false;
        }
        loaded = Load(picture, &says, &converting);
        if (loaded == Loaded::libraryFailed) says = VipsError();
        vips_error_clear();
    }
    if (loaded == Loaded::libraryFailed) {
        *error = converting ? "cannot convert it for filtering: " + says : Explain(says);
        return false;
    }
    if (loaded == Loaded::refused) {
        *error = says;
        return false;
    }
    if (!FitsHost(picture->width, picture->height, error)) return false;
    // Damage found while the header was read, or a header that promises
    // more than the file holds: no memory for the picture.
    if (PngCannotHold(head, headSize, fileSize)) {
        *error = Explain(truncatedText);
        return false;
    }
    if (CheckFoundDamage(picture->check)) {
        *error = Explain(picture->CheckResult());
        return false;
    }
    return true;
}

bool ReadPixels(Picture& picture, std::uint8_t* host, std::uint16_t* original, std::string* error,
                std::atomic<int>* rowsDone, const std::atomic<bool>* cancel,
                const std::function<bool(std::uint64_t end)>& room)
{
    bool noRoom = false;
    Sink sink = {&picture, host, original, rowsDone, cancel, picture.check, &room, &noRoom};
    bool clean;
    {
        std::shared_lock<std::shared_mutex> lock(LibraryLock());
        clean = vips_sink_disc(picture.image.get_image(), WriteArea, &sink) == 0 && LibraryQuiet();
    }
    // The caller's `room` has said why.
    if (noRoom) {
        *error = "no room";
        return false;
    }
    const std::string checkSays = picture.CheckResult();
    const bool cancelled = cancel && cancel->load();
    if (!clean) {
        // From the start again with the library to ourselves (see
        // LibraryLock). A decoder may hand over every row and still have
        // reported damage: that counts as a failure too.
        std::unique_lock<std::shared_mutex> lock(LibraryLock());
        vips_error_clear();
        if (!checkSays.empty() || cancelled) {
            *error = !checkSays.empty() ? Explain(checkSays) : "cancelled";
            return false;
        }
        Picture again = picture;
        bool converting = false;
        std::string says;
        const Loaded loaded = Load(&again, &says, &converting);
        if (loaded != Loaded::ok) {
            if (loaded == Loaded::libraryFailed) says = VipsError();
            *error = converting ? "cannot convert it for filtering: " + says : Explain(says);
            vips_error_clear();
            return false;
        }
        vips_error_clear();  // what the header's second reading said
        sink.picture = &again;
        clean = vips_sink_disc(again.image.get_image(), WriteArea, &sink) == 0 && LibraryQuiet();
        if (!clean) *error = Explain(VipsError());
        vips_error_clear();
        if (!clean) return false;
    } else if (!checkSays.empty() || cancelled) {
        *error = !checkSays.empty() ? Explain(checkSays) : "cancelled";
        return false;
    }
    if (picture.check.valid() && !picture.check.get().warning.empty())
        picture.note += std::string(picture.note.empty() ? "" : "; ") + "libpng warns: " +
                        picture.check.get().warning + "; converted as it is";
    return true;
}

bool CheckSaveOptions(const std::string& name, const std::string& options, std::string* why)
{
    // It reads and clears the library's error text: the library to itself.
    std::unique_lock<std::shared_mutex> lock(LibraryLock());
    vips_error_clear();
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
    vips_error_clear();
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
    std::unique_lock<std::shared_mutex> lock(LibraryLock());
    const bool found = vips_foreign_find_save(name.c_str()) != nullptr;
    vips_error_clear();
    return found;
}

namespace {

// `alone`: the caller holds the library lock alone, and may clear its buffer.
bool SaveOnce(const Picture& picture, void* pixels, const std::string& path, const std::string& format,
              const std::string& options, bool alone, std::string* error)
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
                const ssize_t n = write(1, static_cast<const char*>(buffer) + at, size - at);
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

bool SavePixels(const Picture& picture, void* pixels, const std::string& path, const std::string& format,
                const std::string& options, std::string* error)
{
    // Standard output cannot be written twice: that one save has the library to itself.
    if (path == "-") {
        std::unique_lock<std::shared_mutex> lock(LibraryLock());
        vips_error_clear();
        const bool saved = SaveOnce(picture, pixels, path, format, options, true, error);
        vips_error_clear();
        return saved;
    }
    {
        std::shared_lock<std::shared_mutex> lock(LibraryLock());
        if (SaveOnce(picture, pixels, path, format, options, false, error)) return true;
    }
    std::unique_lock<std::shared_mutex> lock(LibraryLock());
    vips_error_clear();
    const bool saved = SaveOnce(picture, pixels, path, format, options, true, error);
    vips_error_clear();
    return saved;
}

}  // namespace matteforger
