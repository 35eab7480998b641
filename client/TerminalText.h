// Names and messages on their way to a terminal. A file name may hold
// anything but '/' and NUL, and escape sequences or newlines printed raw
// retitle or clear the terminal and forge lines, so what reaches it is
// quoted the way GNU ls --quoting-style=shell-escape quotes names: each run
// of unprintable bytes as $'...' with \n, \t, ... or three-digit octal
// (ESC is $'\033'), which a shell reads back as the same bytes.
// Unprintable: C0 controls, DEL, C1 controls (U+0080..U+009F) and bytes
// that are not UTF-8; every other UTF-8 character stays as it is.
#pragma once

#include <string>

namespace matteforger {

// A whole name as ls shows it: unchanged when it has nothing a shell or a
// terminal would take specially, else in '...' ('\'' for a single quote)
// with the unprintable runs as $'...' between the quoted parts. (ls puts a
// name whose only special character is a single quote in double quotes;
// this quotes it as any other.)
std::string QuoteName(const std::string& name);

// A message line with its unprintable runs as $'...' and nothing else
// changed: a name inside it reads back through a shell as long as it has
// no other shell characters. What every line to the terminal goes through.
std::string EscapeControls(const std::string& line);

}  // namespace matteforger
