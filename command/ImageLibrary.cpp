#include "command/ImageLibrary.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <vips/vips8>

#include "command/ImageFiles.h"

namespace matteforger {

namespace {
std::once_flag startOnce;
bool started = false;
std::string startError;
}  // namespace

bool StartImageLibrary(std::string* error)
{
    std::call_once(startOnce, [] {
        if (VIPS_INIT(program_invocation_name) != 0) {
            startError = vips_error_buffer();
            return;
        }
        started = true;
        // The library's warnings name damage we report ourselves, once, as errors.
        g_log_set_handler(
            "VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    });
    if (!started && error != nullptr) *error = startError;
    return started;
}

void EndImageLibrary()
{
    if (started) vips_shutdown();
}

SaverChecks LibrarySaverChecks()
{
    SaverChecks checks;
    checks.canSave = [](const std::string& name) { return StartImageLibrary() && CanSave(name); };
    checks.sameSaver = [](const std::string& a, const std::string& b) {
        if (!StartImageLibrary()) return false;
        const LibraryAlone alone;  // a suffix no saver takes leaves words
        const char* first = vips_foreign_find_save(a.c_str());
        const char* second = vips_foreign_find_save(b.c_str());
        return first != nullptr && second != nullptr && std::strcmp(first, second) == 0;
    };
    return checks;
}

std::shared_mutex& LibraryLock()
{
    // No operation cache either: a picture read again after a failure must
    // be decoded afresh (its decoder saying again what it found), not handed
    // back half consumed. Each file is loaded once otherwise, so the cache
    // never saves a batch anything.
    static std::shared_mutex* lock = [] {
        StartImageLibrary();
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        RestrictLoaders();
        return new std::shared_mutex;
    }();
    return *lock;
}

const std::vector<std::string>& AllowedLoaders()
{
    static const std::vector<std::string> loaders = {
        "VipsForeignLoadPng",  "VipsForeignLoadJpeg",  "VipsForeignLoadWebp", "VipsForeignLoadTiff",
        "VipsForeignLoadHeif", "VipsForeignLoadNsgif", "VipsForeignLoadJxl"};
    return loaders;
}

void RestrictLoaders()
{
    // Every loader the library calls untrusted, and every other one too
    // (matrix and CSV text, SVG, which reads files beside it, ImageMagick's
    // many decoders): only the formats we name are read.
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const std::string& loader : AllowedLoaders()) vips_operation_block_set(loader.c_str(), FALSE);
    // Savers write only our own pixels: the JPEG XL one, which the library
    // calls untrusted, stays usable.
    vips_operation_block_set("VipsForeignSave", FALSE);
}

bool LibraryQuiet()
{
    const char* text = vips_error_buffer();
    return text == nullptr || *text == '\0';
}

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

LibraryAlone::LibraryAlone() : lock_(LibraryLock()) { vips_error_clear(); }

// Cleared before the lock goes: the member is released after this body.
LibraryAlone::~LibraryAlone() { vips_error_clear(); }

}  // namespace matteforger
