/*
 * Turns one output pattern and the list of inputs into one output name per input. The pattern is
 * checked in full first, then expanded for each input, and each result is compared in a normalized
 * form with those before it, so that two inputs never share a name here. The first problem stops
 * the work with a message in `why`.
 */
#include "command/OutputPattern.h"

#include <map>

namespace matteforger {

namespace {

const char* const known = "%s (the input's name), %d (its folder), %n (its number) and %% (a percent sign)";

// The same file name twice, written two ways: "./a//b.png" is "a/b.png".
std::string Compared(const std::string& name)
{
    // A leading slash is kept, so "/a" and "a" stay different. Only the text is compared: ".."
    // remains as written.
    std::string out = !name.empty() && name[0] == '/' ? "/" : "";
    std::size_t at = 0;
    while (at <= name.size()) {
        std::size_t slash = name.find('/', at);
        if (slash == std::string::npos) slash = name.size();
        const std::string part = name.substr(at, slash - at);
        if (!part.empty() && part != ".") out += (out.empty() || out == "/" ? "" : "/") + part;
        at = slash + 1;
    }
    return out;
}

}  // namespace

bool IsOutputPattern(const std::string& name) { return name.find('%') != std::string::npos; }

// On success `names` follows the order of `inputs`. On false it may hold the names made before the
// failing input, so use it only after true.
bool ExpandOutputPattern(const std::vector<std::string>& inputs, const std::string& pattern,
                         std::vector<std::string>* names, std::string* why)
{
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (i + 1 == pattern.size()) {
            *why = "the pattern ends in a lone %; it takes " + std::string(known);
            return false;
        }
        // Stepping past the letter makes "%%s" a percent sign followed by a plain s.
        const char c = pattern[++i];
        if (c != 's' && c != 'd' && c != 'n' && c != '%') {
            *why = "the pattern has %" + std::string(1, c) + ", which it does not know; it takes " + known;
            return false;
        }
    }
    // Numbers are padded to the width of the largest: with 12 inputs the third is "03". No number
    // is longer, so the padding count cannot go below zero.
    const std::size_t width = std::to_string(inputs.size()).size();
    names->clear();
    std::map<std::string, std::size_t> taken;  // compared name -> input
    for (std::size_t j = 0; j < inputs.size(); ++j) {
        const std::string& in = inputs[j];
        const std::size_t slash = in.rfind('/');
        const std::string file = slash == std::string::npos ? in : in.substr(slash + 1);
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : in.substr(0, slash);
        const std::size_t dot = file.rfind('.');
        // Only the last suffix goes: "a.tar.gz" gives "a.tar", while ".png" stays whole.
        const std::string stem = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
        std::string name;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            // Zero marks a plain character; otherwise `i` now stands on the letter after the
            // percent sign.
            const char c = i + 1 < pattern.size() && pattern[i] == '%' ? pattern[++i] : '\0';
            if ((c == 's' || c == 'd') && in == "-") {
                *why = std::string("standard input has no ") + (c == 's' ? "name" : "folder") + " for %" + c +
                       ": use %n (its number) in the pattern, or -o FILE";
                return false;
            }
            if (c == 's' && file.empty()) {
                *why = in + " has no file name for %s";
                return false;
            }
            if (c == 's') name += stem;
            else if (c == 'd') {
                name += folder;
                // For "/x.jpg", "%d/%s.png" gives "/x.png", not "//x.png".
                if (folder == "/" && i + 1 < pattern.size() && pattern[i + 1] == '/') ++i;
            } else if (c == 'n') {
                const std::string n = std::to_string(j + 1);
                name += std::string(width - n.size(), '0') + n;
            } else name += c == '%' ? '%' : pattern[i];
        }
        // A failed emplace leaves the earlier entry, whose index names the other input in the
        // message.
        const auto [at, fresh] = taken.emplace(Compared(name), j);
        if (!fresh) {
            *why = inputs[at->second] + " and " + in + " would both be written to " + name;
            return false;
        }
        names->push_back(name);
    }
    return true;
}

}  // namespace matteforger
