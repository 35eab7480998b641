#include "command/ImageMessages.h"

#include <algorithm>
#include <cctype>

#include "command/PngCheck.h"

namespace matteforger {

namespace {

bool Contains(const std::string& text, const char* what)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find(what) != std::string::npos;
}

}  // namespace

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

}  // namespace matteforger
