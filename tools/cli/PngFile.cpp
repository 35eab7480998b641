/*
 * Moves pictures between PNG files and a Picture, whose samples are 16 bits wide in memory even
 * when only 8 are in use. Reading takes two steps, file to bytes and bytes to samples, with
 * stb_image as the decoder. Writing mirrors this: 8-bit pictures are encoded by stb_image_write,
 * 16-bit ones by the Windows Imaging Component (WIC), and the finished bytes then replace the
 * output file in one move. Functions that can fail return false and put a text in *error for the
 * caller to print.
 */
#include "tools/cli/PngFile.h"

#include <windows.h>
#include <wincodec.h>

#include <cstdio>
#include <cstring>

#include <stb_image.h>
#include <stb_image_write.h>

namespace mfapply {

namespace {

const std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Strips the line break and full stop that system messages end with, so that the text fits inside
// a longer one.
std::string Win32Message(DWORD code)
{
    char text[256] = "";
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                   text, sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
    // Windows has no text for some codes; n is then 0 and the bare number is shown.
    if (s.empty()) s = "error " + std::to_string(code);
    return s;
}

std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// Holds one COM interface and releases it.
template <class T>
class Com {
public:
    Com() = default;
    // A copy would release the same interface twice.
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com()
    {
        if (p_) p_->Release();
    }
    // For functions that hand back a new interface. Use it only while the holder is empty, since a
    // pointer already held would be overwritten without a release.
    T** Out() { return &p_; }
    T* operator->() const { return p_; }
    T* Get() const { return p_; }

private:
    T* p_ = nullptr;
};

class ComScope {
public:
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope()
    {
        // S_FALSE, for a thread that already had COM running, counts as success and needs its own
        // CoUninitialize. A failed call must not be balanced, or it would undo someone else's
        // start.
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT hr_;
};

// One frame through the WIC PNG encoder into memory. `pixels` are in the
// byte order the encoder is handed.
bool WicEncode(const WICPixelFormatGUID& format, int width, int height, UINT stride, std::vector<std::uint8_t> pixels,
               std::vector<std::uint8_t>* bytes, std::string* error)
{
    // Declared first so that it is destroyed last: the interfaces below must be released while COM
    // is still running.
    ComScope com;
    Com<IWICImagingFactory> factory;
    Com<IStream> stream;
    Com<IWICBitmapEncoder> encoder;
    Com<IWICBitmapFrameEncode> frame;
    Com<IPropertyBag2> options;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(factory.Out()));
    // Each line below runs only if the ones before it succeeded, and sets step right after its
    // call. At the first failure step therefore names the call that failed.
    const char* step = "imaging factory";
    // TRUE ties the memory block to the stream, which frees it on its last release.
    if (SUCCEEDED(hr)) hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()), step = "memory stream";
    if (SUCCEEDED(hr)) hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Out()), step = "PNG encoder";
    if (SUCCEEDED(hr)) hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache), step = "encoder start";
    if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(frame.Out(), options.Out()), step = "new frame";
    if (SUCCEEDED(hr)) hr = frame->Initialize(options.Get()), step = "frame start";
    if (SUCCEEDED(hr)) hr = frame->SetSize(width, height), step = "frame size";
    // SetPixelFormat writes back the format the encoder will really use. A different one would
    // make it misread the pixels, so that counts as a failure.
    WICPixelFormatGUID offered = format;
    if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&offered), step = "pixel format";
    if (SUCCEEDED(hr) && !IsEqualGUID(offered, format)) hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (SUCCEEDED(hr))
        hr = frame->WritePixels(height, stride, static_cast<UINT>(pixels.size()), pixels.data()), step = "pixels";
    // The frame has to be committed before the encoder that contains it.
    if (SUCCEEDED(hr)) hr = frame->Commit(), step = "frame end";
    if (SUCCEEDED(hr)) hr = encoder->Commit(), step = "encoder end";
    STATSTG stat = {};
    HGLOBAL memory = nullptr;
    // The stream's own size is needed because the memory block behind it can be larger than the
    // data.
    if (SUCCEEDED(hr)) hr = stream->Stat(&stat, STATFLAG_NONAME), step = "stream size";
    if (SUCCEEDED(hr)) hr = GetHGlobalFromStream(stream.Get(), &memory), step = "stream memory";
    if (FAILED(hr)) {
        *error = std::string("PNG encoder failed at ") + step + " (" + Hex(hr) + ")";
        return false;
    }
    // The block still belongs to the stream, so it is copied out here and not freed.
    const auto* data = static_cast<const std::uint8_t*>(GlobalLock(memory));
    bytes->assign(data, data + stat.cbSize.QuadPart);
    GlobalUnlock(memory);
    return true;
}

// WIC wants 16-bit samples in the machine's byte order. Wine 8's PNG
// encoder stores them without swapping to the file's big-endian order, so
// ask the encoder once, with stb_image as the judge, which order gives the
// right file.
bool EncoderWantsSwappedSamples(bool* swap, std::string* error)
{
    // -1: not asked yet, 0: samples as they are, 1: swapped. A failed probe leaves -1, so the next
    // call tries again.
    static int known = -1;
    if (known < 0) {
        // The two bytes differ, so a swap shows: the pixel comes back as 0x1234 or 0x3412.
        const std::uint16_t probe = 0x1234;
        std::vector<std::uint8_t> pixel(2), file;
        std::memcpy(pixel.data(), &probe, 2);
        if (!WicEncode(GUID_WICPixelFormat16bppGray, 1, 1, 2, pixel, &file, error)) return false;
        int w = 0, h = 0, n = 0;
        stbi_us* back = stbi_load_16_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, 1);
        // 0 stands for a file that cannot be read back; it matches neither order and ends in the
        // error below.
        const unsigned got = back ? back[0] : 0;
        stbi_image_free(back);
        if (got == 0x1234) known = 0;
        else if (got == 0x3412) known = 1;
        else {
            *error = "the PNG encoder does not store 16-bit samples faithfully";
            return false;
        }
    }
    *swap = known == 1;
    return true;
}

bool Encode16(const Picture& picture, std::vector<std::uint8_t>* bytes, std::string* note, std::string* error)
{
    bool swap = false;
    if (!EncoderWantsSwappedSamples(&swap, error)) return false;
    const int inChannels = picture.channels;
    // Gray with transparency is widened to RGBA; other layouts keep their channels.
    const int outChannels = inChannels == 2 ? 4 : inChannels;
    const WICPixelFormatGUID format = outChannels == 1   ? GUID_WICPixelFormat16bppGray
                                      : outChannels == 3 ? GUID_WICPixelFormat48bppRGB
                                                         : GUID_WICPixelFormat64bppRGBA;
    if (inChannels == 2) *note = "16-bit gray with transparency is stored as 16-bit RGBA (gray in all three colours)";
    const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
    std::vector<std::uint8_t> data(pixels * outChannels * 2);
    for (std::size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < outChannels; ++c) {
            // For a widened picture, red, green and blue take sample 0 (gray) and alpha takes
            // sample 1.
            const int from = inChannels == 2 ? (c == 3 ? 1 : 0) : c;
            std::uint16_t v = picture.samples[i * inChannels + from];
            // 0x1234 becomes 0x3412.
            if (swap) v = static_cast<std::uint16_t>((v >> 8) | (v << 8));
            std::memcpy(&data[(i * outChannels + c) * 2], &v, 2);
        }
    return WicEncode(format, picture.width, picture.height, static_cast<UINT>(picture.width * outChannels * 2),
                     std::move(data), bytes, error);
}

// Adds to the end of the vector, so Encode8 has to clear it first; the caller's vector may still
// hold the input file.
void AppendBytes(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* p = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

bool Encode8(const Picture& picture, std::vector<std::uint8_t>* bytes, std::string* error)
{
    // Narrows each sample to one byte, which loses nothing as an 8-bit picture holds values up to
    // 255.
    std::vector<std::uint8_t> data(picture.samples.begin(), picture.samples.end());
    bytes->clear();
    if (!stbi_write_png_to_func(AppendBytes, bytes, picture.width, picture.height, picture.channels, data.data(),
                                picture.width * picture.channels)) {
        *error = "PNG writer failed";
        return false;
    }
    return true;
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = Win32Message(GetLastError());
        return false;
    }
    LARGE_INTEGER size = {};
    bool ok = GetFileSizeEx(file, &size) != 0;
    // Far more than any picture the host's 16-bit coordinates can describe.
    if (ok && size.QuadPart > (LONGLONG{1} << 30)) {
        CloseHandle(file);
        *error = "file too large";
        return false;
    }
    if (ok) {
        // The limit above keeps the size within the DWORD that ReadFile takes and the int that
        // DecodePng passes on.
        bytes->resize(static_cast<std::size_t>(size.QuadPart));
        DWORD got = 0;
        ok = bytes->empty() || (ReadFile(file, bytes->data(), static_cast<DWORD>(bytes->size()), &got, nullptr) &&
                                got == bytes->size());
    }
    // Fetched before CloseHandle, which may change the last error.
    const DWORD code = GetLastError();
    CloseHandle(file);
    if (!ok) *error = Win32Message(code);
    return ok;
}

// Writes a temporary file and moves it over the target, so a failure midway does not leave a
// half-written picture under the final name.
bool WriteFileReplacing(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* error)
{
    char full[MAX_PATH];
    char* name = nullptr;
    const DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, full, &name);
    // name is null for a path that ends in a backslash and so names a folder.
    if (n == 0 || n >= MAX_PATH || name == nullptr) {
        *error = "bad output path";
        return false;
    }
    // The temporary file goes in the target's own folder, as the move below is not allowed to copy
    // to another volume.
    const std::string folder(full, name - full);
    char temp[MAX_PATH];
    // With 0 as the number, Windows picks a free name and creates the file, so every failure after
    // this has to delete it.
    if (GetTempFileNameA(folder.c_str(), "mfa", 0, temp) == 0) {
        *error = Win32Message(GetLastError());
        return false;
    }
    HANDLE file = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = file != INVALID_HANDLE_VALUE;
    if (ok) {
        DWORD put = 0;
        ok = (bytes.empty() || (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
                                put == bytes.size())) &&
             FlushFileBuffers(file);
        // CloseHandle may change the last error, so the code of a failed write is kept across it.
        DWORD code = GetLastError();
        CloseHandle(file);
        SetLastError(code);
    }
    if (ok) ok = MoveFileExA(temp, full, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) {
        *error = Win32Message(GetLastError());
        // Comes after the message is built, since the delete can change the last error too.
        DeleteFileA(temp);
    }
    return ok;
}

bool DecodePng(const std::vector<std::uint8_t>& bytes, Picture* picture, std::string* error)
{
    // stb_image also reads other formats, such as JPEG; this check limits input to PNG.
    if (bytes.size() < sizeof pngSignature || std::memcmp(bytes.data(), pngSignature, sizeof pngSignature) != 0) {
        *error = "not a PNG file";
        return false;
    }
    const int size = static_cast<int>(bytes.size());
    int w = 0, h = 0, n = 0;
    if (!stbi_info_from_memory(bytes.data(), size, &w, &h, &n)) {
        *error = std::string("damaged PNG file (") + stbi_failure_reason() + ")";
        return false;
    }
    const bool sixteen = stbi_is_16_bit_from_memory(bytes.data(), size) != 0;
    // The final 0 asks for the file's own channel count, which arrives in n.
    void* data = sixteen ? static_cast<void*>(stbi_load_16_from_memory(bytes.data(), size, &w, &h, &n, 0))
                         : static_cast<void*>(stbi_load_from_memory(bytes.data(), size, &w, &h, &n, 0));
    if (data == nullptr) {
        *error = std::string("damaged PNG file (") + stbi_failure_reason() + ")";
        return false;
    }
    // Filled in only after decoding succeeded, so a damaged file leaves the picture unchanged.
    picture->width = w;
    picture->height = h;
    picture->channels = n;
    picture->bits = sixteen ? 16 : 8;
    // Widened before multiplying, so the product is not worked out in int.
    const std::size_t count = static_cast<std::size_t>(w) * h * n;
    picture->samples.resize(count);
    if (sixteen) std::memcpy(picture->samples.data(), data, count * 2);
    else
        for (std::size_t i = 0; i < count; ++i) picture->samples[i] = static_cast<const std::uint8_t*>(data)[i];
    stbi_image_free(data);
    return true;
}

bool EncodePng(const Picture& picture, std::vector<std::uint8_t>* bytes, std::string* note, std::string* error)
{
    // The caller prints a non-empty note, so an old one must not survive; only Encode16 sets a new
    // one.
    note->clear();
    return picture.bits == 16 ? Encode16(picture, bytes, note, error) : Encode8(picture, bytes, error);
}

}  // namespace mfapply
