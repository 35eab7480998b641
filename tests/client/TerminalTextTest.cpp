// What reaches the terminal: names quoted as ls's shell-escape style quotes
// them, and message lines with every unprintable run escaped.
#include <gtest/gtest.h>

#include <string>

#include "client/TerminalText.h"

namespace matteforger {
namespace {

struct TextCase {
    const char* label;
    // The two outputs differ in purpose: line leaves printable text bare, while name also adds the
    // quotes a shell would need, so "my file (1).png" changes only in the latter.
    std::string in, line, name;  // the input, EscapeControls, QuoteName
};

TEST(TerminalText, UnprintableRunsEscapedAndPlainUtf8Kept)
{
    // Escapes are octal and work byte by byte, so 0x1b becomes \033 and the two bytes c2 9b become
    // \302\233. Neighbouring bytes share one $'...' group. UTF-8 encodes the C1 controls as c2 80
    // to c2 9f; c2 a0 is the first character past them and is kept. QuoteName closes its quotes
    // before such a group and reopens them after it. The C1Csi literal is split because a hex
    // escape would otherwise swallow the 2 that follows.
    const TextCase cases[] = {
        {"Plain", "a.png", "a.png", "a.png"},
        {"Empty", "", "", "''"},
        {"Newline", "a\nb.png", "a$'\\n'b.png", "'a'$'\\n''b.png'"},
        {"ForgedLine", "x.png\nmatteforger: 2 of 2 pictures written",
         "x.png$'\\n'matteforger: 2 of 2 pictures written", "'x.png'$'\\n''matteforger: 2 of 2 pictures written'"},
        {"TitleSequence", "\x1b]0;owned\a.png", "$'\\033']0;owned$'\\a'.png", "$'\\033'']0;owned'$'\\a''.png'"},
        {"ClearScreen", "\x1b[2J\x1b[H", "$'\\033'[2J$'\\033'[H", "$'\\033''[2J'$'\\033''[H'"},
        {"RunOfControls", "a\r\t\v\f\b\x01z", "a$'\\r\\t\\v\\f\\b\\001'z", "'a'$'\\r\\t\\v\\f\\b\\001''z'"},
        {"Delete", "a\x7f", "a$'\\177'", "'a'$'\\177'"},
        {"C1Csi", "a\xc2\x9b" "2J", "a$'\\302\\233'2J", "'a'$'\\302\\233''2J'"},
        {"C1Last", "\xc2\x9f", "$'\\302\\237'", "$'\\302\\237'"},
        {"LoneContinuation", "a\x80z", "a$'\\200'z", "'a'$'\\200''z'"},
        {"Latin1Byte", "caf\xe9.png", "caf$'\\351'.png", "'caf'$'\\351''.png'"},
        {"Overlong", "\xc0\xaf", "$'\\300\\257'", "$'\\300\\257'"},
        {"Surrogate", "\xed\xa0\x80", "$'\\355\\240\\200'", "$'\\355\\240\\200'"},
        {"PastUnicode", "\xf4\x90\x80\x80", "$'\\364\\220\\200\\200'", "$'\\364\\220\\200\\200'"},
        {"Truncated", "ab\xe2\x82", "ab$'\\342\\202'", "'ab'$'\\342\\202'"},
        {"Utf8Kept", "caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x96\xbc.png", "caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x96\xbc.png",
         "'caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x96\xbc.png'"},
        {"NoBreakSpaceKept", "a\xc2\xa0z", "a\xc2\xa0z", "a\xc2\xa0z"},
        {"ShellCharacters", "my file (1).png", "my file (1).png", "'my file (1).png'"},
        {"SingleQuote", "it's $x.png", "it's $x.png", "'it'\\''s $x.png'"},
        {"OptionLookingName", "--plugin=evil.png", "--plugin=evil.png", "'--plugin=evil.png'"},
        {"TildeOnlyFirst", "~a~b", "~a~b", "'~a~b'"},
        {"TildeLaterPlain", "a~b#c", "a~b#c", "a~b#c"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(EscapeControls(c.in), c.line);
        // An empty name must still appear as a word, hence ''. A single quote inside a name closes
        // the quoting, adds \' and opens it again.
        EXPECT_EQ(QuoteName(c.in), c.name);
        // Escaping twice changes nothing more: what was escaped is printable.
        EXPECT_EQ(EscapeControls(c.line), c.line);
    }
}

}  // namespace
}  // namespace matteforger
