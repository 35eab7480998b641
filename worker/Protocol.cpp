/*
 * Turns commands and replies into single lines of text and back. The two Line overloads write a
 * message with its line end; ParseCommand and ParseReply trim that end, check the length,
 * recognise the first word and read the fields after it. A line that breaks the format yields no
 * message at all, never a half-filled one. Settings travel as hex and free text has its line
 * breaks flattened, so one message stays one line. ExitMeaning and Describe put exit codes and
 * faults into words for people.
 */
#include "worker/Protocol.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>

namespace mfprotocol {

namespace {

// Every CR or LF becomes a space, since a line break inside a reason would end the message early
// and leave its tail to be read as another one.
std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

std::string_view Trimmed(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// `line` starts with `word` and then ends or has a space: the rest after it.
bool Word(std::string_view line, std::string_view word, std::string_view* rest)
{
    // On a line shorter than the word, substr gives what there is, so the comparison fails without
    // reading past the end.
    if (line.substr(0, word.size()) != word) return false;
    if (line.size() == word.size()) {
        *rest = {};
        return true;
    }
    // Without this test "runner" would pass as "run".
    if (line[word.size()] != ' ') return false;
    *rest = line.substr(word.size() + 1);
    return true;
}

// A whole decimal number, nothing before or after it.
template <typename T>
bool Number(std::string_view text, int base, T* value)
{
    // The strto functions skip a leading space, so it is refused here.
    if (text.empty() || text.size() > 24 || text[0] == ' ') return false;
    // A string_view need not end in a NUL, which the strto functions rely on.
    const std::string copy(text);
    char* end = nullptr;
    // These functions set errno on overflow but do not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    if constexpr (std::is_signed_v<T>) {
        const long long v = std::strtoll(copy.c_str(), &end, base);
        // The value is read at full width and then held to T's own range, so the cast below cannot
        // change it.
        if (errno != 0 || *end != '\0' || v < static_cast<long long>(std::numeric_limits<T>::min()) ||
            v > static_cast<long long>(std::numeric_limits<T>::max()))
            return false;
        *value = static_cast<T>(v);
    } else {
        // strtoull accepts a minus sign and wraps: "-1" would become its largest value with no
        // error.
        if (copy[0] == '-') return false;
        const unsigned long long v = std::strtoull(copy.c_str(), &end, base);
        if (errno != 0 || *end != '\0' || v > static_cast<unsigned long long>(std::numeric_limits<T>::max()))
            return false;
        *value = static_cast<T>(v);
    }
    return true;
}

// Two digits a byte, high half first: 10 and 255 give "0aff".
std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Answers -1 for anything else, capitals included; Hex writes none.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Lower-case hex, an even number of digits, at most maxSettingsBytes.
bool FromHex(std::string_view text, std::vector<std::uint8_t>* bytes)
{
    // Tested before the reserve, so an overlong text costs no memory. The even count also keeps
    // text[i + 1] inside the text.
    if (text.size() % 2 != 0 || text.size() / 2 > maxSettingsBytes) return false;
    bytes->clear();
    bytes->reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes->push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}

// The run's words after its size, in any order, each once at most.
bool RunWords(std::string_view rest, Run* run)
{
    // These flags, with haveSettings, catch a repeated word: it matches no branch and falls to the
    // last one, which refuses the line.
    bool dialog = false, parameters = false;
    while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        const std::string_view word = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        if (word == "dialog" && !dialog) {
            dialog = run->dialog = true;
        } else if (word == "parameters" && !parameters) {
            parameters = run->parameters = true;
        } else if (word == "settings" && !run->haveSettings) {
            // The word after "settings" is its value. With nothing there the settings are empty
            // but haveSettings is still true, so empty settings stay distinct from none.
            const std::size_t end = rest.find(' ');
            if (!FromHex(rest.substr(0, end), &run->settings)) return false;
            run->haveSettings = true;
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

// An unknown code gives an empty text, which the caller can test for.
std::string ExitMeaning(int code)
{
    switch (code) {
        case exitDone: return "it ended normally";
        case exitBadArguments: return "it was started wrongly";
        case exitCannotLoad: return "the plug-in file would not load";
        case exitNoEntryPoint:
            return "no such entry point: not a filter plug-in";
        case exitCannotMap: return "it could not map the shared file";
        case exitOrphaned: return "its front end had gone";
        case exitFault: return "the plug-in crashed it";
        default: return "";
    }
}

// A run of 4096 bytes with the dialog and the settings bytes 10 and 255 becomes "run 4096 dialog
// settings 0aff".
std::string Line(const Command& command)
{
    if (const Run* run = std::get_if<Run>(&command)) {
        std::string line = "run " + std::to_string(run->bytes);
        if (run->dialog) line += " dialog";
        if (run->parameters) line += " parameters";
        if (run->haveSettings) line += " settings " + Hex(run->settings);
        return line + "\n";
    }
    if (std::holds_alternative<About>(command)) return "about\n";
    // Whatever is neither Run nor About is written as quit, so a new command needs its own test
    // above.
    return "quit\n";
}

std::string Line(const Reply& reply)
{
    // One overload for each kind of reply; std::visit does not compile if a kind has none that
    // fits.
    struct Writer {
        std::string operator()(const Ready& r) const { return "ready " + std::to_string(r.version); }
        std::string operator()(const Fail& f) const
        {
            return "fail " + std::to_string(f.exitCode) + " " + OneLine(f.reason);
        }
        std::string operator()(const Done& d) const { return "done " + std::to_string(d.result); }
        std::string operator()(const Error& e) const { return "error " + OneLine(e.reason); }
        std::string operator()(const Wrote& w) const { return "wrote " + Hex(w.settings); }
        std::string operator()(const Said& s) const { return "said " + OneLine(s.words); }
        std::string operator()(const Lacked& l) const { return "lacked " + OneLine(l.what); }
        std::string operator()(const Fault& f) const
        {
            char code[16];
            std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(f.code));
            // The address must hold no space, because ParseReply ends it at the next one; the
            // module comes last and may.
            return std::string("fault ") + code + " " + OneLine(f.address.empty() ? "?" : f.address) + " " +
                   OneLine(f.module.empty() ? "?" : f.module);
        }
    };
    return std::visit(Writer{}, reply) + "\n";
}

std::optional<Command> ParseCommand(std::string_view line)
{
    line = Trimmed(line);
    // Measured after trimming, so the line end does not count towards the limit.
    if (line.size() > maxLineBytes) return std::nullopt;
    std::string_view rest;
    if (Word(line, "run", &rest)) {
        Run run;
        const std::size_t space = rest.find(' ');
        // With no space, substr takes all of rest as the number. A bare "run" leaves it empty, and
        // Number refuses that.
        if (Number(rest.substr(0, space), 10, &run.bytes) &&
            (space == std::string_view::npos || RunWords(rest.substr(space + 1), &run)))
            return run;
        return std::nullopt;
    }
    // Compared whole, so "about" or "quit" with anything after it is refused.
    if (line == "about") return About{};
    if (line == "quit") return Quit{};
    return std::nullopt;
}

std::optional<Reply> ParseReply(std::string_view line)
{
    line = Trimmed(line);
    if (line.size() > maxLineBytes) return std::nullopt;
    std::string_view rest;
    if (Word(line, "ready", &rest)) {
        Ready ready;
        if (Number(rest, 10, &ready.version)) return ready;
        return std::nullopt;
    }
    if (Word(line, "fail", &rest)) {
        const std::size_t space = rest.find(' ');
        Fail fail;
        if (!Number(rest.substr(0, space), 10, &fail.exitCode)) return std::nullopt;
        // The reason is optional: "fail 3" is accepted and leaves it empty.
        if (space != std::string_view::npos) fail.reason = std::string(rest.substr(space + 1));
        return fail;
    }
    if (Word(line, "done", &rest)) {
        Done done;
        if (Number(rest, 10, &done.result)) return done;
        return std::nullopt;
    }
    if (Word(line, "error", &rest)) return Error{std::string(rest)};
    if (Word(line, "wrote", &rest)) {
        Wrote wrote;
        // A bare "wrote" is accepted as settings of zero bytes.
        if (FromHex(rest, &wrote.settings)) return wrote;
        return std::nullopt;
    }
    if (Word(line, "said", &rest)) return Said{std::string(rest)};
    if (Word(line, "lacked", &rest)) return Lacked{std::string(rest)};
    if (Word(line, "fault", &rest)) {
        // The module's name may hold spaces: it is the rest of the line.
        const std::size_t first = rest.find(' ');
        if (first == std::string_view::npos) return std::nullopt;
        // In "c0000005 00401000 my filter.dll" the spaces found are at 8 and 17, so the address is
        // the 8 characters between them and the module is "my filter.dll".
        const std::size_t second = rest.find(' ', first + 1);
        if (second == std::string_view::npos) return std::nullopt;
        Fault fault;
        // Base 16 matches the eight hex digits that Line writes.
        if (!Number(rest.substr(0, first), 16, &fault.code)) return std::nullopt;
        fault.address = std::string(rest.substr(first + 1, second - first - 1));
        fault.module = std::string(rest.substr(second + 1));
        return fault;
    }
    return std::nullopt;
}

std::string Describe(const Fault& fault)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(fault.code));
    const std::string where = " at " + fault.address + " in " + fault.module;
    // Only the access violation is named; another code is shown by number, as in "exception
    // 0xc0000094 at 00401000 in my filter.dll".
    if (fault.code == 0xc0000005u) return std::string("access violation (exception ") + code + ")" + where;
    return std::string("exception ") + code + where;
}

}  // namespace mfprotocol
