#include "client/TerminalText.h"

#include <cstdint>
#include <cstdio>

namespace matteforger {

namespace {

// The length of the printable UTF-8 character at `at`, 0 when the byte
// there starts no printable character.
std::size_t PrintableAt(const std::string& s, std::size_t at)
{
    const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    if (lead >= 0x20 && lead < 0x7F) return 1;
    std::size_t length;
    std::uint32_t code, least;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07u, least = 0x10000;
    } else {
        return 0;  // a control, DEL, a continuation byte or never UTF-8
    }
    if (at + length > s.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(at + i) & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    if (code >= 0x80 && code <= 0x9F) return 0;  // C1 controls: CSI, OSC, ... on many terminals
    return length;
}

// The unprintable bytes from `at` as one $'...', and where they end.
std::size_t AppendEscaped(const std::string& s, std::size_t at, std::string* out)
{
    *out += "$'";
    while (at < s.size() && PrintableAt(s, at) == 0) {
        const unsigned char c = static_cast<unsigned char>(s[at++]);
        const char* named = nullptr;
        switch (c) {
        case '\a': named = "\\a"; break;
        case '\b': named = "\\b"; break;
        case '\f': named = "\\f"; break;
        case '\n': named = "\\n"; break;
        case '\r': named = "\\r"; break;
        case '\t': named = "\\t"; break;
        case '\v': named = "\\v"; break;
        default: break;
        }
        if (named != nullptr) {
            *out += named;
        } else {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            *out += octal;
        }
    }
    *out += '\'';
    return at;
}

// What a shell takes specially (GNU quotearg's list for shell quoting);
// '#' and '~' only at the start of a word.
bool ShellSpecial(char c, bool first)
{
    switch (c) {
    case '#':
    case '~': return first;
    case ' ': case '!': case '"': case '$': case '&': case '\'': case '(': case ')': case '*': case ';':
    case '<': case '=': case '>': case '?': case '[': case '\\': case ']': case '^': case '`': case '{':
    case '|': case '}': return true;
    default: return false;
    }
}

}  // namespace

std::string EscapeControls(const std::string& line)
{
    std::string out;
    out.reserve(line.size());
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t n = PrintableAt(line, at);
        if (n == 0) {
            at = AppendEscaped(line, at, &out);
        } else {
            out.append(line, at, n);
            at += n;
        }
    }
    return out;
}

std::string QuoteName(const std::string& name)
{
    if (name.empty()) return "''";
    bool plain = true;
    for (std::size_t at = 0; at < name.size() && plain;) {
        const std::size_t n = PrintableAt(name, at);
        plain = n != 0 && !(n == 1 && ShellSpecial(name[at], at == 0));
        at += n;
    }
    if (plain) return name;
    // Quoted parts between escaped runs; no empty '' pair (ls writes one
    // before a leading escaped run).
    std::string out, part;
    auto flush = [&out, &part] {
        if (!part.empty()) out += "'" + part + "'";
        part.clear();
    };
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t n = PrintableAt(name, at);
        if (n == 0) {
            flush();
            at = AppendEscaped(name, at, &out);
        } else {
            if (name[at] == '\'') {
                flush();
                out += "\\'";
            } else {
                part.append(name, at, n);
            }
            at += n;
        }
    }
    flush();
    return out;
}

}  // namespace matteforger
