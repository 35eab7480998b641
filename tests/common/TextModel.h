// The length-prefixed text routines stated again on plain strings, for the
// tests and the fuzz target to check the real ones against.
#pragma once

#include <algorithm>
#include <string>

namespace textmodel {

// Appending `count` characters of `source`: no more than 255 minus the
// length, and a text that reaches 255 drops its last character again.
inline void Append(std::string& dest, const std::string& source, int count)
{
    const int take = std::min(count, 255 - static_cast<int>(dest.size()));
    if (take > 0) dest.append(source, 0, static_cast<std::size_t>(take));
    if (dest.size() == 255) dest.pop_back();
}

inline std::string Appended(std::string dest, const std::string& more)
{
    Append(dest, more, static_cast<int>(more.size()));
    return dest;
}

// Each ^0, ^1, ^2 replaced by that parameter (an absent one counts as
// empty), the scan going on from the replacement. Returns whether any
// marker was replaced.
inline bool Expand(std::string& message, const std::string* const params[3])
{
    if (message.empty()) return false;
    bool replaced = false;
    bool caretSeen = false;
    std::size_t position = 0;  // 1-based, as the scan counts
    do {
        ++position;
        const char c = message[position - 1];
        if (c == '^') {
            caretSeen = true;
        } else if (caretSeen && c >= '0' && c <= '2') {
            caretSeen = false;
            std::string chosen;
            if (const std::string* p = params[c - '0']) Append(chosen, *p, static_cast<int>(p->size()));
            std::string rebuilt;
            Append(rebuilt, message.substr(0, position - 2), static_cast<int>(position - 2));
            Append(rebuilt, chosen, static_cast<int>(chosen.size()));
            Append(rebuilt, message.substr(position), static_cast<int>(message.size() - position));
            message.clear();
            Append(message, rebuilt, static_cast<int>(rebuilt.size()));
            --position;
            replaced = true;
        } else {
            caretSeen = false;
        }
    } while (position < message.size());
    return replaced;
}

inline std::string Expanded(std::string message, const std::string* const params[3])
{
    Expand(message, params);
    return message;
}

}  // namespace textmodel
