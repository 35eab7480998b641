// Pictures in: opened through libvips and brought to a host's layout, then
// decoded into the host's rows. Each reading beside other pictures' work
// holds the library lock shared; one that failed or left words is read again
// alone, by LoadAlone (see ImageLibrary.h).
#include "command/ImageFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <shared_mutex>
#include <string>

#include "client/Job.h"
#include "command/HostRows.h"
#include "command/ImageLibrary.h"
#include "command/ImageMessages.h"
#include "command/PngCheck.h"

using vips::VImage;

namespace matteforger {

std::string Picture::Describe(bool withAlpha) const
{
    const int pagesRead = PagesRead();
    std::string text = std::to_string(width) + " x " + std::to_string(height / pagesRead) + ", ";
    if (pagesRead > 1) text += std::to_string(pagesRead) + " pages, ";
    text += gray ? "gray" : "RGB";
    if (alpha && withAlpha) text += " with transparency";
    text += ", " + std::to_string(bits) + "-bit";
    return text;
}

namespace {

// vips tries its loaders in a fixed order, asking each whether the file is
// its kind. The TIFF loader's answer clears the error buffer when the file
// is not a whole TIFF (and loaders after it are asked only then), which
// would wipe another picture's words mid-read. So a file may be opened
// beside other pictures' work only when a loader before that one claims
// it (PNG, JPEG, WebP, GIF and the like); any other is opened alone.
void* ClaimedEarly(VipsForeignClass* kind, void* path, void*)
{
    const char* name = VIPS_OBJECT_CLASS(kind)->nickname;
    if (VIPS_OPERATION_CLASS(kind)->flags & VIPS_OPERATION_BLOCKED) return nullptr;  // never asked
    if (std::strncmp(name, "tiffload", 8) == 0 || std::strncmp(name, "magickload", 10) == 0) return kind;
    VipsForeignLoadClass* load = VIPS_FOREIGN_LOAD_CLASS(kind);
    return load->is_a && load->is_a(static_cast<const char*>(path)) ? kind : nullptr;
}

// `path`: the picture's readPath.
bool OpensBesideOthers(const std::string& path)
{
    if (path.empty()) return false;  // standard input: one picture, nothing beside it
    auto* kind = static_cast<VipsForeignClass*>(vips_foreign_map(
        "VipsForeignLoad", reinterpret_cast<VipsSListMap2Fn>(ClaimedEarly), const_cast<char*>(path.c_str()), nullptr));
    if (kind == nullptr) return false;
    const char* name = VIPS_OBJECT_CLASS(kind)->nickname;
    return std::strncmp(name, "tiffload", 8) != 0 && std::strncmp(name, "magickload", 10) != 0;
}

enum class Loaded { ok, refused, libraryFailed };

// Why a picture could not be loaded: a format left out (its loader blocked,
// or none of the allowed ones knows it) said as such; damage as Explain says.
std::string Unreadable(const std::string& says)
{
    if (says.find("operation is blocked") != std::string::npos ||
        says.find("not in a known format") != std::string::npos)
        return "not a picture in a format read here (PNG, JPEG, WebP, TIFF, HEIF/AVIF, GIF, JPEG XL)";
    return Explain(says);
}

// What the loader of `image` keeps beside the rows it hands over: the
// whole frame, for loaders that decode one before the first row comes out
// (libwebp, libnsgif, libpng for interlaced files, libjpeg's coefficients
// for progressive ones). Not known for the rest; none is counted for them.
std::uint64_t DecoderBytes(const VImage& image)
{
    VipsImage* in = image.get_image();
    const char* loader = nullptr;
    if (vips_image_get_typeof(in, "vips-loader") == 0 || vips_image_get_string(in, "vips-loader", &loader) != 0)
        return 0;
    // One frame, whatever number of pages is read.
    const int frameHeight = vips_image_get_page_height(in);
    const std::uint64_t pixels = static_cast<std::uint64_t>(image.width()) * frameHeight;
    const std::uint64_t sample = vips_format_sizeof(image.format());
    const auto flag = [in](const char* name) {
        int value = 0;
        return vips_image_get_typeof(in, name) != 0 && vips_image_get_int(in, name, &value) == 0 && value != 0;
    };
    const std::string name(loader);
    if (name.rfind("webpload", 0) == 0 || name.rfind("gifload", 0) == 0) return pixels * 4;
    if (name.rfind("pngload", 0) == 0 && flag("interlaced")) return pixels * image.bands() * sample;
    if (name.rfind("jpegload", 0) == 0 && flag("jpeg-multiscan")) return pixels * image.bands() * 2;
    return 0;
}

// The transparency's full scale libvips gives each interpretation (its own
// table is not exported): 65535 for the 16-bit ones, 255 for every other;
// scRGB's is 255 up to 8.14 and 1 from 8.15 on.
double InterpretationFull(VipsInterpretation interpretation)
{
    if (interpretation == VIPS_INTERPRETATION_GREY16 || interpretation == VIPS_INTERPRETATION_RGB16) return 65535;
    const bool scrgbOnOne = vips_version(0) > 8 || (vips_version(0) == 8 && vips_version(1) >= 15);
    return interpretation == VIPS_INTERPRETATION_scRGB && scrgbOnOne ? 1 : 255;
}

// The full scale of a picture's transparency, on the file's own terms.
// libvips keeps its own files' transparency on its interpretation's scale
// (255 for scRGB, whatever the samples). Floating-point files from anywhere
// else keep it on 0..1, as GIMP, Krita and ImageMagick write it; a float
// file whose transparency goes past 1 was written on libvips's scale.
double AlphaFull(const VImage& image, const std::string& path, const std::string* bytes, bool floats)
{
    const double interpretationFull = InterpretationFull(image.interpretation());
    if (!floats) return interpretationFull;
    const char* loader = path == "-" ? nullptr : vips_foreign_find_load(path.c_str());
    if (loader != nullptr && std::strcmp(loader, "VipsForeignLoadVipsFile") == 0) return interpretationFull;
    // Read afresh for this look: the picture itself is read once, in order.
    const auto options = VImage::option()->set("fail_on", VIPS_FAIL_ON_WARNING);
    const VImage whole = bytes != nullptr
                             ? VImage::new_from_buffer(*bytes, "", options)
                             : VImage::new_from_source(vips::VSource::new_from_file(path.c_str()), "", options);
    return whole.extract_band(whole.bands() - 1).max() > 1.0 + 1e-6 ? interpretationFull : 1.0;
}

// A float picture, or one in another colour space than gray or RGB, on a
// host's terms (`path`: the picture's readPath, or "-"): gray or RGB, 16 bits when its samples had more than 8 (8
// otherwise), with its transparency carried over on its own scale, not the
// conversion's.
VImage ToHostLayout(VImage image, const std::string& path, const std::string* bytes, bool floats, bool convert,
                    std::string* note)
{
    const VipsInterpretation from = image.interpretation();
    const bool deep = image.format() != VIPS_FORMAT_UCHAR && image.format() != VIPS_FORMAT_CHAR;
    const bool hasAlpha = vips_image_hasalpha(image.get_image()) != 0;
    const int colours = image.bands() - (hasAlpha ? 1 : 0);
    VImage colour = hasAlpha ? image.extract_band(0, VImage::option()->set("n", colours)) : image;
    const double full = deep ? 65535 : 255;
    if (convert) {
        colour = colour.colourspace(deep ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
        *note = std::string("converted from ") + vips_enum_nick(VIPS_TYPE_INTERPRETATION, from) + " to RGB";
    } else {
        // Gray or RGB floats as the file holds them, 0..1 (libvips's own
        // files: their interpretation's scale).
        const char* loader = path == "-" ? nullptr : vips_foreign_find_load(path.c_str());
        const bool own = loader != nullptr && std::strcmp(loader, "VipsForeignLoadVipsFile") == 0;
        const double scale = own ? InterpretationFull(from) : 1.0;
        if (from == VIPS_INTERPRETATION_scRGB && colours == 3) {
            colour = colour.colourspace(VIPS_INTERPRETATION_RGB16);
        } else {
            colour = (colour * (full / scale) + 0.5).cast(deep ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
        }
        *note = "floating-point samples to 16 bits";
    }
    colour = colour.cast(deep ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
    if (!hasAlpha) return colour;
    const VImage alpha = image.extract_band(colours);
    const double alphaFull = AlphaFull(image, path, bytes, floats);
    const VImage scaled = (alpha * (full / alphaFull) + 0.5).cast(deep ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
    VImage joined = colour.bandjoin(scaled);
    return joined.copy(VImage::option()->set(
        "interpretation", colours >= 3 ? (deep ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB)
                                       : (deep ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)));
}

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
        // From the file we opened, never from a name the library would
        // parse: "a.png[unlimited]" is a name, not a.png with options.
        const auto open = [&] {
            return picture->path == "-"
                       ? VImage::new_from_buffer(*picture->bytes, "", options)
                       : VImage::new_from_source(vips::VSource::new_from_file(picture->readPath.c_str()), "", options);
        };
        image = open();
        // Every page, once the file is known to have several: loaders of
        // single pictures take no page count.
        const int pages = image.get_typeof(VIPS_META_N_PAGES) != 0 ? image.get_int(VIPS_META_N_PAGES) : 1;
        if (picture->allPages && pages > 1) {
            options = VImage::option()
                          ->set("access", VIPS_ACCESS_SEQUENTIAL)
                          ->set("fail_on", VIPS_FAIL_ON_WARNING)
                          ->set("n", -1);
            image = open();
        }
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
        if (format == VIPS_FORMAT_COMPLEX || format == VIPS_FORMAT_DPCOMPLEX) {
            *error = "complex-valued samples: nothing a filter host can show";
            return Loaded::refused;
        }
        const bool floats = format == VIPS_FORMAT_FLOAT || format == VIPS_FORMAT_DOUBLE;
        const bool rgbish = interpretation == VIPS_INTERPRETATION_sRGB || interpretation == VIPS_INTERPRETATION_RGB16 ||
                            interpretation == VIPS_INTERPRETATION_RGB ||
                            interpretation == VIPS_INTERPRETATION_MULTIBAND;
        const bool convert = image.bands() > 2 && !(rgbish && image.bands() <= 4);
        if (floats || convert) {
            image = ToHostLayout(image, picture->path == "-" ? picture->path : picture->readPath, picture->bytes.get(),
                                 floats, convert, &picture->note);
            picture->colourConverted = convert;
            format = image.format();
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
    picture->pages = picture->source.get_typeof(VIPS_META_N_PAGES) != 0
                         ? std::max(1, picture->source.get_int(VIPS_META_N_PAGES))
                         : 1;
    // Pages only as read here: any other page-height a file carries says nothing of them.
    picture->pageHeight = picture->allPages && picture->pages > 1
                              ? vips_image_get_page_height(picture->source.get_image())
                              : picture->height;
    picture->alpha = picture->planes == 2 || picture->planes == 4;
    picture->decoderBytes = DecoderBytes(picture->source);
    return Loaded::ok;
}

// The one way a picture is read again (see ImageLibrary.h): loaded afresh
// from its file holding the library alone, so on `libraryFailed` `*says`
// has the library's words for this picture only. `decode`, when given,
// runs in the same hold once the picture has loaded, with the buffer
// cleared of what loading it said.
Loaded LoadAlone(Picture* picture, std::string* says, bool* converting, const std::function<void()>& decode = nullptr)
{
    const LibraryAlone alone;
    const Loaded loaded = Load(picture, says, converting);
    if (loaded == Loaded::libraryFailed) {
        *says = VipsError();
    } else if (loaded == Loaded::ok && decode) {
        vips_error_clear();
        decode();
    }
    return loaded;
}

// True when the strict pass has already found damage; never waits for it.
bool CheckFoundDamage(const std::shared_future<PngVerdict>& check)
{
    return check.valid() && check.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
           !check.get().damage.empty();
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
    std::chrono::steady_clock::time_point deadline;
    bool* timedOut;
};

int WriteArea(VipsRegion* region, VipsRect* area, void* data)
{
    const Sink& sink = *static_cast<Sink*>(data);
    const Picture& p = *sink.picture;
    if (sink.cancel && sink.cancel->load()) {
        vips_error("matteforger", "cancelled");
        return -1;
    }
    if (std::chrono::steady_clock::now() > sink.deadline) {
        *sink.timedOut = true;
        vips_error("matteforger", "past the decode timeout");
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
    // The furthest row yet, always as a release read-modify-write: the
    // one acquiring load after the read (ReadPixels) then orders every
    // worker's access before the caller's, as GLib's hidden joins do.
    if (sink.rowsDone) {
        int seen = sink.rowsDone->load(std::memory_order_relaxed);
        while (!sink.rowsDone->compare_exchange_weak(seen, std::max(seen, area->top + area->height),
                                                     std::memory_order_release, std::memory_order_relaxed)) {
        }
    }
    return 0;
}

}  // namespace

bool OpenPicture(const std::string& path, Picture* picture, std::string* error, const DecodeLimits& limits,
                 bool allPages)
{
    picture->limits = limits;
    picture->allPages = allPages;
    picture->pastLimit = false;
    // Standard input is read whole: the image and the strict check both need it.
    unsigned char head[33] = {};
    std::size_t headSize = 0;
    std::uint64_t fileSize = 0;
    if (path != "-") {
        // Opened once, by the exact name; what is checked is what is read.
        // Not blocking: a FIFO is refused below, not waited on.
        const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            *error = errno == ENOENT ? "no such file" : std::string("cannot open it: ") + std::strerror(errno);
            return false;
        }
        picture->file = std::shared_ptr<int>(new int(fd), [](int* f) {
            close(*f);
            delete f;
        });
        struct stat st;
        if (fstat(fd, &st) != 0) {
            *error = std::strerror(errno);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            *error = "is a folder, not a picture";
            return false;
        }
        if (st.st_size == 0 || !S_ISREG(st.st_mode)) {
            *error = st.st_size == 0 ? "empty file, not a picture" : "not a regular file";
            return false;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        picture->readPath = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = pread(fd, head, sizeof head, 0);
        headSize = n > 0 ? static_cast<std::size_t>(n) : 0;
        fileSize = static_cast<std::uint64_t>(st.st_size);
    }
    picture->path = path;
    if (path == "-") {
        picture->bytes =
            std::make_shared<std::string>(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        if (picture->bytes->empty()) {
            *error = "nothing on standard input";
            return false;
        }
        headSize = std::min<std::size_t>(sizeof head, picture->bytes->size());
        std::memcpy(head, picture->bytes->data(), headSize);
        fileSize = picture->bytes->size();
    }

    if (LooksLikePng(head, headSize)) {
        const std::shared_ptr<std::string> bytes = picture->bytes;
        const auto stop = std::make_shared<std::atomic<bool>>(false);
        // The descriptor stays open while the pass reads through it.
        picture->check =
            std::async(std::launch::async, [file = picture->file, readPath = picture->readPath, bytes, stop] {
                return bytes ? CheckPng("", reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                                        stop.get())
                             : CheckPng(readPath, nullptr, 0, stop.get());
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
        beside = OpensBesideOthers(picture->readPath);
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
        loaded = LoadAlone(picture, &says, &converting);
    } else if (loaded == Loaded::libraryFailed) {
        // The strict pass's reason comes first; failing that, the library's
        // own words, asked for again with nothing else running.
        const std::string checkSays = picture->CheckResult();
        if (!checkSays.empty()) {
            const LibraryAlone alone;  // what the failed reading left goes
            *error = Explain(checkSays);
            return false;
        }
        loaded = LoadAlone(picture, &says, &converting);
    }
    if (loaded == Loaded::libraryFailed) {
        *error = converting ? "cannot convert it for filtering: " + says : Unreadable(says);
        return false;
    }
    if (loaded == Loaded::refused) {
        *error = says;
        return false;
    }
    // A filter sees one page at a time; the limit counts them all.
    if (!FitsHost(picture->width, picture->pageHeight, error)) return false;
    const std::uint64_t pixels = static_cast<std::uint64_t>(picture->width) * picture->height;
    if (pixels > limits.maxPixels) {
        picture->pastLimit = true;
        const int pagesRead = picture->PagesRead();
        *error = std::to_string(picture->width) + " x " + std::to_string(picture->pageHeight) +
                 (pagesRead > 1 ? " x " + std::to_string(pagesRead) + " pages" : "") + " is " + std::to_string(pixels) +
                 " pixels, more than --max-pixels " + std::to_string(limits.maxPixels);
        return false;
    }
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
    bool noRoom = false, timedOut = false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(picture.limits.seconds));
    Sink sink = {&picture, host, original, rowsDone, cancel, picture.check, &room, &noRoom, deadline, &timedOut};
    // However the reading ends, it ends with the acquiring load that pairs
    // with WriteArea's releases.
    struct Acquire {
        std::atomic<int>* rows;
        ~Acquire()
        {
            if (rows) (void)rows->load(std::memory_order_acquire);
        }
    } acquire{rowsDone};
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
    const auto pastTime = [&] {
        if (!clean) {
            const LibraryAlone alone;  // what the stopped reading left goes
        }
        picture.pastLimit = true;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", picture.limits.seconds);
        *error = std::string("decoding took longer than --decode-timeout ") + seconds + " s";
        return false;
    };
    if (timedOut) return pastTime();
    const std::string checkSays = picture.CheckResult();
    if (!checkSays.empty() || (cancel && cancel->load())) {
        if (!clean) {
            const LibraryAlone alone;  // what the failed reading left goes
        }
        *error = !checkSays.empty() ? Explain(checkSays) : "cancelled";
        return false;
    }
    if (!clean) {
        // From the start again with the library to ourselves. A decoder may
        // hand over every row and still have reported damage: that counts as
        // a failure too.
        Picture again = picture;
        bool converting = false;
        std::string says;
        const Loaded loaded = LoadAlone(&again, &says, &converting, [&] {
            sink.picture = &again;
            clean = vips_sink_disc(again.image.get_image(), WriteArea, &sink) == 0 && LibraryQuiet();
            if (!clean) *error = Explain(VipsError());
        });
        if (timedOut) {
            clean = true;  // the buffer went with the hold
            return pastTime();
        }
        if (loaded != Loaded::ok) {
            *error = converting ? "cannot convert it for filtering: " + says : Unreadable(says);
            return false;
        }
        if (!clean) return false;
    }
    if (picture.check.valid() && !picture.check.get().warning.empty())
        picture.note += std::string(picture.note.empty() ? "" : "; ") + "libpng warns: " + picture.check.get().warning +
                        "; converted as it is";
    return true;
}

}  // namespace matteforger
