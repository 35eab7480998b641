// Length-prefixed texts in 256-byte buffers, and the small routines that
// build the host-version message from them. No Windows call in here.
#pragma once

#include <cstdint>

// Byte 0 is the length (0 to 255), bytes 1..length the characters. The
// routines keep a NUL right after the last character, which is why a text
// never grows past 254 characters.
using Str255 = unsigned char[256];

// Appends `count` characters of `source` starting at index `first` (1 for a
// Str255 source, 0 for a NUL-terminated one), as many as fit; returns dest.
unsigned char* AppendTextRange(Str255& dest, const unsigned char* source, std::int16_t first, std::int16_t count);

// Writes the decimal text of `value`.
void FormatDecimalInteger(std::int32_t value, Str255& text);

// Writes `value` with a point and at most `decimals` decimals, rounded half
// up. Relies on `text` arriving zero-filled for the NUL after the digits.
void FormatDecimal(Str255& text, double value, std::int16_t decimals);

// Replaces each ^0, ^1, ^2 in `message` by the first, second or third
// parameter text (an absent one counts as empty).
void ExpandCaretMarkers(Str255& message, const Str255* param0, const Str255* param1, const Str255* param2);

// The alert text from the loaded string-table characters: the markers
// replaced (^0 by nothing), then copied NUL-terminated into `out`, which
// may be the buffer the characters were loaded into.
void ComposeAlertText(const char* loaded, int loadedCount, const Str255* param1, const Str255* param2,
                      char (&out)[256]);
