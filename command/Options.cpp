/*
 * Parses the command line with CLI11 into a Settings, and answers help, version and mistakes
 * itself. Checks attached to single options judge their text during the parse; afterwards the
 * colours, the rectangle and the memory share are converted, and CheckTogether looks for options
 * that contradict one another. An exit code from ParseOptions ends the call, while nullopt means
 * the Settings are ready for a run. Launcher.cpp parses without saver checks because it has no
 * image library, and Main.cpp parses the same arguments again with them.
 */
#include "command/Options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <vips/version.h>
#include <CLI/CLI.hpp>

#include "client/TerminalText.h"
#include "command/Colour.h"
#include "command/MemoryShare.h"

namespace matteforger {

namespace {

// The help prints this through make_usage, below the ways to call the command. The line breaks are
// part of the text.
const char* const description =
    "Turns each picture's transparency into a mask with the Matteforger filter\n"
    "plug-in (or another one): fully transparent pixels take the foreground colour,\n"
    "fully opaque ones the background colour, the rest a mix weighted by their\n"
    "opacity; the transparency becomes fully opaque.";

// After the options: what --help and the manual say beyond them. The
// manual is made from this text (help2man): a heading ends in a colon,
// "Environment:" and "Examples:" open sections of their own, and an
// indented "$ " marks a command.
std::string Footer()
{
    // The percent signs are literal: the text is appended and later printed with fputs, not used
    // as a format, so the %% of the patterns section reaches the reader as two signs. This first
    // part has to end at the "Exit status:" heading, because the loop below writes the rows that
    // belong under it.
    std::string text =
        "Pictures:\n"
        "  INPUT '-' reads standard input and OUTPUT '-' writes standard output, in\n"
        "  the input's format (--format picks another; PNG when libvips cannot write\n"
        "  the input's). Read are PNG, TIFF, WebP, JPEG, HEIF/AVIF, GIF and JPEG XL,\n"
        "  gray or RGB, 8 or 16 bits, with or without transparency; other formats\n"
        "  are refused. An input's name is taken as it is: brackets are part of it,\n"
        "  never load options. The output's suffix picks its format;\n"
        "  the ICC profile, resolution and other metadata go with the picture.\n"
        "  A result is written whole or not at all: into a file with no name in\n"
        "  the output's folder (mode 0600), then renamed over the output, all\n"
        "  relative to the folder opened once; a killed run leaves nothing. An\n"
        "  existing output keeps its mode and, where allowed, its owner; a\n"
        "  read-only one is refused. A symbolic link on the way is followed only\n"
        "  when it is your own, or root's in a folder root owns: another user's\n"
        "  link is refused. No output may replace one of the inputs unless\n"
        "  --in-place is given. Save options go in brackets after the name or the\n"
        "  --format suffix, as libvips takes them: out.jpg[Q=95], --format\n"
        "  'tif[compression=lzw]'; they are checked before any picture is read.\n"
        "  An -o name with a suffix already names the format (-o out.png --format\n"
        "  jpg is refused); a device such as -o /dev/null is written as standard\n"
        "  output is. Floating-point pictures keep their transparency on 0..1 (on\n"
        "  libvips's own scale in libvips's files) and become 16-bit.\n"
        "  Options may follow the pictures, so a file whose name looks like an\n"
        "  option (--plugin=x.png) would be taken as one: put -- before names from\n"
        "  a glob, as in the examples. A plug-in is a file named *.8bf, and one\n"
        "  other than the default is named in the summary. A file may hold several\n"
        "  filters: --filter NAME picks one, and without it the command names them.\n"
        "  A picture that fails is reported and the batch goes on.\n"
        "  Masks are opaque: when every pixel of a result is, it is written\n"
        "  without a transparency channel (RGB or gray, at the input's depth);\n"
        "  --keep-alpha keeps one, and --rect results always do. WebP masks are\n"
        "  lossless unless the save options choose (out.webp[Q=80], lossless=false).\n"
        "  Of a picture with several pages (multi-page TIFF, animated GIF or\n"
        "  WebP) only the first is filtered, and -v says so; --all-pages filters\n"
        "  each and writes them back as one file's pages, GIF and WebP frames with\n"
        "  their delays and loop count. Only .tif, .gif and .webp hold several:\n"
        "  any other output of such a picture is refused. --max-pixels and the\n"
        "  memory share count all the pages.\n"
        "\n"
        "Reports:\n"
        "  Quiet by default: nothing on standard output but pictures, nothing at\n"
        "  all when every picture was written. Errors go to standard error, and a\n"
        "  batch of several with failures ends with a line that counts them. -v\n"
        "  adds a line per picture and the summary; -q keeps errors only. On a\n"
        "  terminal a progress bar on standard error follows the batch.\n"
        "\n"
        "The plug-in's settings:\n"
        "  A plug-in's choices (its dialog's, or its defaults) are what it writes\n"
        "  at the end of a run; --save-settings FILE keeps them, --settings FILE\n"
        "  gives them to every picture of a later batch, without a dialog. A\n"
        "  settings file names the plug-in it came from (file name and size) and\n"
        "  is refused for any other. --dialog shows the plug-in's own dialog once,\n"
        "  over the batch's first picture, on the display the session has (DISPLAY);\n"
        "  the rest of the batch runs with what it chose. Without --dialog no\n"
        "  plug-in is asked to show one. A picture of a kind the plug-in's property\n"
        "  list does not take (gray or RGB, 8 or 16 bits) is refused, with the kinds\n"
        "  it takes.\n"
        "\n"
        "Memory:\n"
        "  The picture a worker filters lies in a file in memory that both share\n"
        "  (in MATTEFORGER_SHM_DIR, below), taken as the picture's rows arrive and\n"
        "  given back after a big picture. The batch holds at most --memory-share\n"
        "  of it at once (default: half the machine's memory, never more than the\n"
        "  room in that folder): a picture waits until its share is free, and one\n"
        "  larger than the whole share is refused (exit status 9), as is one for\n"
        "  which the folder has no room. The share counts what reading holds too:\n"
        "  a 16-bit picture's own samples and the frame some loaders decode whole\n"
        "  (WebP, GIF, interlaced PNG, progressive JPEG). A picture past\n"
        "  --max-pixels or --decode-timeout is refused with exit status 9 too.\n"
        "\n"
        "Output patterns:\n"
        "  An -o name with a % in it is a pattern, and takes any number of inputs:\n"
        "  %s is the input's name without its suffix, %d its folder, %n its number\n"
        "  (from 1, zero-padded to the count's width: 01 to 12) and %% a percent\n"
        "  sign. The name is relative to the current folder as any -o is:\n"
        "  %d/%s-mask.png writes each mask beside its input. The suffix picks the\n"
        "  format, and save options follow in brackets: '%s.jpg[Q=90]'. Refused\n"
        "  before any picture is read: another %, two inputs that would be written\n"
        "  to one name (both are named), an output that would replace an input\n"
        "  (unless --in-place), and %s or %d for standard input, which has no name\n"
        "  or folder (only %n).\n"
        "\n"
        "Colours:\n"
        "  COLOUR is #rrggbb, #rgb, rgb(r, g, b) or rgb(r g b) with numbers from 0\n"
        "  to 255 or percentages, or one of the 148 CSS colour names, in any case:\n"
        "  black, white, red, lime, blue, navy, teal, silver, gray or grey, orange,\n"
        "  rebeccapurple, aliceblue, ... The filter's colours are opaque: an alpha,\n"
        "  as in #rrggbbaa, #rgba, rgba(r, g, b, a) or rgb(r g b / a), is taken\n"
        "  only when full (ff, f, 1 or 100%), and transparent is refused. Gray\n"
        "  pictures use only the red component.\n"
        "\n"
        "Cancelling:\n"
        "  Ctrl+C, a closed terminal or ssh session (SIGHUP), SIGTERM and SIGQUIT\n"
        "  cancel everything: results not yet written are not written, existing\n"
        "  files stay as they were, and the worker's shared files are removed.\n"
        "\n"
        "Exit status:\n";
    // The codes are read from the outcome table instead of being typed into the text, so a row
    // added there shows in the help and the manual without a change here.
    for (const OutcomeRow& row : OutcomeTable()) {
        // The buffer bounds a row's length: two blanks, a code padded to four places, a blank and
        // the newline take 8 of the 119 usable characters, which leaves 111 for the meaning before
        // snprintf cuts it and the newline with it.
        char line[120];
        std::snprintf(line, sizeof line, "  %-4d %s\n", row.exitCode, row.meaning);
        text += line;
    }
    text +=
        "\n"
        "  A batch ends with the code of its first failing picture.\n"
        "\n"
        "Environment:\n"
        "  The plug-in runs in a Windows worker under Wine, 32- or 64-bit as the\n"
        "  plug-in file's header says; the workers and the default plug-in are in\n"
        "  lib/matteforger/ of the prefix the command is installed in. The worker\n"
        "  runs in a Wine prefix of the command's own, $XDG_CACHE_HOME/matteforger/wine\n"
        "  (~/.cache/matteforger/wine when XDG_CACHE_HOME is unset), never in\n"
        "  ~/.wine; the first call sets it up (about 15 seconds, once) and says so.\n"
        "  WINEPREFIX names another prefix. Wine runs with WINEDEBUG=-all and\n"
        "  WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d unless they are set.\n"
        "  What stays after a call: its idle worker (a batch keeps at most two), and\n"
        "  a small process, matteforger-idle, that holds it for the next call with\n"
        "  the same plug-in and environment, for MATTEFORGER_IDLE_SECONDS (default\n"
        "  10; 0 keeps none); then Wine's own server, about 3 seconds more. And a\n"
        "  resident front end, matteforger-resident, that has libvips loaded and\n"
        "  started in a spare process, which runs the next call with the same\n"
        "  environment in its place (about 45 ms sooner); it ends after the same\n"
        "  idle time, when the install changes, or with MATTEFORGER_RESIDENT=0\n"
        "  never starts (each call then runs itself). After a cancel nothing stays.\n"
        "  The cache folder, $XDG_CACHE_HOME/matteforger (~/.cache/matteforger),\n"
        "  holds only the Wine prefix (about 20 MiB; 1.3 GB for root), its lock\n"
        "  and the idle workers' socket folder when there is no XDG_RUNTIME_DIR.\n"
        "  Removing it (rm -rf ~/.cache/matteforger) is safe: the next call sets\n"
        "  Wine up again. Removing the package leaves each user's copy.\n"
        "  MATTEFORGER_SHM_DIR names the folder for the files the command and its\n"
        "  workers share (default: /dev/shm, else TMPDIR or /tmp).\n"
        "\n"
        "Examples:\n"
        "  One picture, your colours:\n"
        "    $ matteforger -f '#ff0000' -b 'rgb(0 0 50%)' in.png -o out.png\n"
        "  Each mask beside its picture, as NAME-mask.png:\n"
        "    $ matteforger -o %d/%s-mask.png -- photos/*.png\n"
        "  A batch, four at a time, written as WebP into a folder that exists:\n"
        "    $ matteforger --out-dir masks --format webp -j4 -- sprites/*.png\n"
        "  Another plug-in, its dialog once, its choice kept for the next batch:\n"
        "    $ matteforger --plugin F.8bf --dialog --save-settings f.mfs -d out -- *.png\n"
        "    $ matteforger --plugin F.8bf --settings f.mfs -d out -- more/*.png\n"
        "  In a pipe, standard input to standard output:\n"
        "    $ curl -s https://example.com/logo.png | matteforger - -o - > mask.png\n";
    return text;
}

// GNU-style lines: "-o, --output FILE", and the two ways to call it.
class HelpFormat : public CLI::Formatter {
public:
    // The application's description is added here, after the call forms, so that the help opens
    // with how to call the command. The name CLI11 passes in is ignored, as the forms spell it
    // out.
    std::string make_usage(const CLI::App* app, std::string) const override
    {
        return "Usage: matteforger [OPTION]... [--] INPUT -o OUTPUT\n"
               "  or:  matteforger [OPTION]... -o PATTERN [--] INPUT...\n"
               "  or:  matteforger [OPTION]... --out-dir FOLDER [--] INPUT...\n\n" +
               app->get_description() + "\n";
    }
    // Empty because make_usage already prints the description; returning it here too would show it
    // twice.
    std::string make_description(const CLI::App*) const override { return ""; }
    // Builds the left column of an option's help line: short names first, then long ones, as in
    // "-o, --output". A positional has no dashes and shows its bare name.
    std::string make_option_name(const CLI::Option* option, bool positional) const override
    {
        if (positional) return option->get_name(true, false);
        // Four blanks take the place of a missing "-o, ", so that long names start in the same
        // column whether or not there is a short one: "    --settings" stands under "-o,
        // --output".
        std::string names = option->get_snames().empty() ? "    " : "";
        for (const std::string& s : option->get_snames()) names += (names.empty() ? "-" : ", -") + s;
        // A flag and its negation as one: --[no-]progress.
        const std::vector<std::string> longs = option->get_lnames();
        // A pair declared as progress and no-progress becomes one entry. At "progress" the partner
        // is found and "--[no-]progress" is written; at "no-progress" the plain name is found and
        // the entry is skipped. A name that starts with "no-" but has no such partner would be
        // listed as it is.
        for (const std::string& l : longs) {
            if (l.rfind("no-", 0) == 0 && std::find(longs.begin(), longs.end(), l.substr(3)) != longs.end()) continue;
            const bool negated = std::find(longs.begin(), longs.end(), "no-" + l) != longs.end();
            // Looks for a dash already written rather than for an empty string: after the four
            // blanks the string is not empty, yet no name precedes this one and a comma would be
            // wrong.
            names += (names.find('-') == std::string::npos ? "--" : ", --") + (negated ? "[no-]" + l : l);
        }
        return names;
    }
};

// Reads a plain decimal number, the whole text or nothing. The first character must be a digit,
// because strtol by itself would also take leading blanks and a sign; so the value is never
// negative. One too big for a long comes back as LONG_MAX, which a caller's upper bound then
// refuses.
bool ReadNumber(const std::string& text, long* value)
{
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    *value = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "12x" leaves end on the x and is
    // refused.
    return *end == '\0';
}

// X,Y,W,H, each within what the host interface can address. `why` says
// what is wrong when it is not.
bool ReadRect(const std::string& text, Settings* s, std::string* why)
{
    static const char* const names[] = {"X", "Y", "W", "H"};
    // The numbers go straight into the Settings as they are read, in the order of the names above,
    // so a text refused halfway leaves the earlier ones changed. A caller that only wants a
    // verdict passes a Settings it can throw away.
    long* parts[] = {&s->rectX, &s->rectY, &s->rectW, &s->rectH};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // The first three numbers end at a comma and the fourth at the end of the text. In
        // "0,0,64,32" the ends are 1, 3, 6 and 9, which gives 0, 0, 64 and 32.
        const std::size_t comma = i < 3 ? text.find(',', at) : text.size();
        // Too few numbers show as a missing comma, too many as a further comma while reading the
        // fourth.
        if (comma == std::string::npos || (i == 3 && text.find(',', at) != std::string::npos)) {
            *why = "expected four numbers X,Y,W,H";
            return false;
        }
        const std::string part = text.substr(at, comma - at);
        // ReadNumber would refuse a minus sign too, but with a message about whole numbers; this
        // one tells the user where a rectangle may start.
        if (!part.empty() && part[0] == '-') {
            *why = std::string(names[i]) + " is negative; the rectangle starts at 0,0 or within the picture";
            return false;
        }
        if (!ReadNumber(part, parts[i])) {
            *why = std::string(names[i]) + " '" + part + "' is not a whole number";
            return false;
        }
        // The bound applies to each number by itself. Whether the rectangle lies within a picture
        // cannot be told here, since no picture has been opened yet.
        if (*parts[i] > 32767) {
            *why = std::string(names[i]) + " " + part + " is past what a filter host can address (32767)";
            return false;
        }
        at = comma + 1;
    }
    // Negative sizes were refused in the loop, so what this catches is a width or height of 0. An
    // X or Y of 0 is valid and means the picture's left or top edge.
    if (s->rectW <= 0 || s->rectH <= 0) {
        *why = "W and H must be above 0";
        return false;
    }
    return true;
}

// Why `plugin` (as given to --plugin) is refused, empty when it is not.
// Hosts load only files named *.8bf; the rule also keeps a picture that a
// glob turned into --plugin=x.png from being run as code.
std::string PluginRefusal(const std::string& plugin)
{
    const std::size_t slash = plugin.rfind('/');
    const std::string file = slash == std::string::npos ? plugin : plugin.substr(slash + 1);
    // A name needs at least one character before the suffix: a file called just ".8bf" has four
    // characters, gets an empty suffix here and is refused. The folder was cut off first, so its
    // characters cannot count towards that length.
    std::string suffix = file.size() > 4 ? file.substr(file.size() - 4) : "";
    // The suffix matches in any case, so F.8BF passes. The cast to unsigned char is needed because
    // tolower is undefined for negative values, which bytes above 127 have where char is signed.
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (suffix != ".8bf")
        return "--plugin " + QuoteName(plugin) + ": a filter plug-in is a file named *.8bf (a name from a glob "
               "that looks like an option is read as one: put -- before the pictures)";
    // Its name reaches messages that are printed as they are.
    if (EscapeControls(plugin) != plugin)
        return "--plugin " + QuoteName(plugin) + ": the name holds control characters or bytes that are not UTF-8";
    return "";
}

// What the arguments ask, checked against each other: nothing when they agree.
std::optional<Outcome> CheckTogether(const Settings& s, const SaverChecks& checks)
{
    // The plug-in's name is checked before the --about branch returns, because About loads the
    // plug-in as a filter run does. An empty name means the option was not given.
    if (!s.plugin.empty()) {
        const std::string refusal = PluginRefusal(s.plugin);
        if (!refusal.empty()) return Usage(refusal);
    }
    // Dialogs go to the X display Wine draws on.
    const char* display = std::getenv("DISPLAY");
    // A DISPLAY that is set but empty counts as no display.
    const bool haveDisplay = display != nullptr && *display != '\0';
    // About is settled before the checks on pictures and outputs, since a call with neither is
    // right here and a mistake below.
    if (s.about) {
        if (!s.inputs.empty() || !s.output.empty() || !s.outDir.empty() || s.dialog)
            return Usage(
                "--about shows the plug-in's About box and filters nothing: give it alone, with --plugin "
                "if need be");
        if (!haveDisplay) return Usage("--about needs a display to show the About box on, and DISPLAY is not set");
        return std::nullopt;
    }
    if (s.dialog && !haveDisplay)
        return Usage(
            "--dialog needs a display to show the plug-in's dialog on, and DISPLAY is not set; "
            "--settings FILE runs with settings saved before");
    if (s.inputs.empty()) return Usage("no input pictures");
    if (!s.output.empty() && !s.outDir.empty()) return Usage("give -o or --out-dir, not both");
    // Past this point exactly one of -o and --out-dir is set, and the checks below rely on it: an
    // empty output means that a folder was given.
    if (s.output.empty() && s.outDir.empty())
        return Usage("say where the result goes: -o FILE for one picture, --out-dir FOLDER for any number");
    // How many inputs -o takes (one name, or a pattern for any number) is
    // PlanPictures's to say: it reads the pattern.
    int stdinInputs = 0;
    // Each comparison adds 0 or 1. Just the exact text "-" stands for standard input, so a file of
    // that name can be given as "./-".
    for (const std::string& in : s.inputs) stdinInputs += in == "-";
    // Under --out-dir a result takes its input's name, and standard input has none to give.
    if (stdinInputs > 0 && s.output.empty()) return Usage("a picture from standard input needs -o FILE");
    if (stdinInputs > 1) return Usage("standard input can be read only once");
    if (s.quiet && s.verbose) return Usage("give -q or -v, not both");
    // Standard output is left out because it has no suffix, and --format is the way to pick its
    // format.
    if (!s.output.empty() && !s.format.empty() && s.output != "-") {
        // -o's suffix already names the format: another --format is a
        // contradiction, not a choice (a device such as /dev/null has none).
        const std::string given = s.output.substr(0, s.output.find('['));
        // The dot has to belong to the file's own name and must not be its first character after a
        // folder. In "a.b/out" the dot at 1 lies before the slash at 3, and in "out/.png" the dot
        // at 4 is not past 3 + 1, so neither counts as having a suffix.
        const std::size_t dot = given.rfind('.'), slash = given.rfind('/');
        const bool suffixed = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
        // Save options are cut off both sides before comparing, so "tif[compression=lzw]" is
        // compared as "tif".
        std::string format = s.format.substr(0, s.format.find('['));
        // Formats are compared through sameSaver and not by spelling, so out.jpg with --format
        // jpeg is not refused merely because the letters differ. Without canSave the question is
        // left open, as in the launcher's parse, and a suffix that canSave turns down is not
        // judged here either. sameSaver is called without a test of its own, so whoever supplies
        // canSave must supply it too.
        if (suffixed && checks.canSave && checks.canSave(given) && !checks.sameSaver(given, "x." + format))
            return Usage("-o " + s.output + " is written as its suffix says, not as --format " + s.format +
                         ": drop --format, or give -o a name ending in ." + format);
    }
    return std::nullopt;
}

}  // namespace

// Reports a mistake in the arguments and returns the outcome for it, so that a check can refuse in
// one return statement. Messages quote what the user typed, so the whole text is escaped here
// before it reaches the terminal.
Outcome Usage(const std::string& message)
{
    std::fprintf(stderr, "matteforger: %s\nTry 'matteforger --help'.\n", EscapeControls(message).c_str());
    return Outcome::badArguments;
}

// Returns the exit code when the call is over, be it 0 after help or the code of a mistake, and
// nullopt when there is work to do. CLI11 writes many options directly into s during the parse, so
// after a refusal s may be partly filled and should not be used.
std::optional<int> ParseOptions(int argc, char** argv, Settings* s, const SaverChecks& checks)
{
    CLI::App app(description, "matteforger");
    app.formatter(std::make_shared<HelpFormat>());
    // Comes after formatter(), because get_formatter() returns the formatter in place at that
    // moment and the width would otherwise be set on the one being replaced.
    app.get_formatter()->column_width(28);
    app.footer(Footer());
    // As in GNU tools, an option given twice takes its last value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_help_flag("-h,--help", "show this help and exit");

    // These stay text during the parse and are converted after it. An empty string then means the
    // option was not given, and the Settings keep the value they had.
    std::string foreground, background, rect, format;
    bool version = false, progress = false;
    // The policy has to be set back to TakeAll for the pictures: under the TakeLast default above,
    // just the last one named would be kept.
    app.add_option("INPUT", s->inputs, "the pictures ('-': standard input)")
        ->type_name("")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("-o,--output", s->output,
                   "where the one result goes ('-': standard output),\n"
                   "or a pattern for any number: %s-mask.png")
        ->type_name("FILE");
    app.add_option("-d,--out-dir", s->outDir, "where the results go, each under its input's name")
        ->type_name("FOLDER");
    app.add_option("-t,--format", format,
                   "output format for --out-dir and standard output\n"
                   "(png, tif, webp, jpg, ...; default: the input's)")
        ->type_name("SUFFIX")
        ->check([&checks](const std::string& v) -> std::string {
            // The suffix may be given as "png" or ".png". The check only judges it, and the dot is
            // dropped from the stored value after the parse.
            const std::string suffix = !v.empty() && v[0] == '.' ? v.substr(1) : v;
            // canSave expects a file name, so "tif" is asked as "x.tif". Without canSave any
            // suffix passes as long as it is not empty, and the parse that has the callback
            // decides. The lambda holds checks by reference, which is sound because the parse ends
            // within this function.
            if (!suffix.empty() && (!checks.canSave || checks.canSave("x." + suffix))) return "";
            return "cannot write '" + v + "' files: no image saver for that suffix";
        });
    // Shared by both colour options. It gives CLI11 a verdict, where an empty string means
    // accepted, and drops the parsed colour; the accepted text is parsed again below.
    auto colour = [](const std::string& v) -> std::string {
        std::uint32_t rgb;
        std::string why;
        return ParseColour(v, &rgb, &why) ? "" : "bad colour: " + why;
    };
    app.add_option("-f,--foreground", foreground, "#rrggbb, #rgb, rgb(r, g, b) or a CSS name\n(default black)")
        ->type_name("COLOUR")
        ->check(colour);
    app.add_option("-b,--background", background, "the same (default white)")->type_name("COLOUR")->check(colour);
    app.add_option("-r,--rect", rect, "filter only this rectangle of each picture")
        ->type_name("X,Y,W,H")
        ->check([](const std::string& v) -> std::string {
            // A throwaway Settings, because ReadRect writes numbers before it knows whether the
            // whole text is good.
            Settings probe;
            std::string why;
            return ReadRect(v, &probe, &why) ? "" : "bad rectangle '" + v + "': " + why;
        });
    app.add_option("-p,--plugin", s->plugin, "the filter plug-in (.8bf, 32- or 64-bit;\n"
                                             "default: the one installed with the command)")
        ->type_name("FILE");
    app.add_option("--filter", s->filter,
                   "which filter of a plug-in file that holds\n"
                   "several, by the name it gives itself")
        ->type_name("NAME");
    app.add_option("-j,--jobs", s->jobs, "pictures at a time, one worker each\n(default: the cores)")
        ->type_name("N")
        ->check([](const std::string& v) -> std::string {
            // 0 is refused although the field can hold it: Main.cpp takes a jobs of 0 to mean that
            // none was given, and puts the number of cores there.
            long n = 0;
            return ReadNumber(v, &n) && n >= 1 && n <= 256 ? "" : "bad number of jobs '" + v + "': expected 1 to 256";
        });
    app.add_option("--timeout", s->timeout, "end a worker whose plug-in takes longer\n(default: no limit)")
        ->type_name("SECONDS")
        ->check([](const std::string& v) -> std::string {
            char* end = nullptr;
            // Fractions such as 0.5 are accepted, while "5s" is refused because strtod stops at
            // the s. Comparing with t > 0 also turns away NaN, for which no such comparison holds.
            const double t = std::strtod(v.c_str(), &end);
            return !v.empty() && *end == '\0' && t > 0 ? "" : "bad timeout '" + v + "': expected seconds above 0";
        });
    app.add_flag("--in-place", s->inPlace, "let an output replace one of the inputs");
    app.add_flag("--keep-alpha", s->keepAlpha,
                 "keep the transparency channel even when every\npixel of the result is opaque");
    app.add_flag("--all-pages", s->allPages,
                 "filter every page of a multi-page TIFF or\nanimated GIF or WebP, not only the first");
    std::string memoryShare;
    app.add_option("--memory-share", memoryShare, "the most shared memory the batch holds at once:\n"
                                                  "N% of the machine's or a size (512M, 2G)\n"
                                                  "(default: 50%, at most the folder's room)")
        ->type_name("SHARE")
        ->check([](const std::string& v) -> std::string {
            // The byte count is dropped here, and the text is read again after the parse. A
            // percentage needs the machine's total, so where MachineMemory gives 0 only a plain
            // size is accepted.
            std::uint64_t bytes = 0;
            return ReadMemoryShare(v, MachineMemory(), &bytes) ? ""
                                                               : "bad memory share '" + v +
                                                                     "': expected N% (1 to 100) or a size such as "
                                                                     "512M or 2G";
        });
    app.add_option("--settings", s->settingsFile, "the plug-in's settings, as --save-settings\nwrote them")
        ->type_name("FILE");
    app.add_option("--save-settings", s->saveSettingsFile, "keep the settings the plug-in's dialog or\nrun chose")
        ->type_name("FILE");
    app.add_flag("--dialog", s->dialog, "show the plug-in's dialog once, before the batch");
    app.add_flag("--about", s->about, "show the plug-in's About box and exit");
    app.add_option("--max-pixels", s->maxPixels,
                   "refuse a picture of more pixels than this\n"
                   "(default: 32767 x 32767, what a host can address)")
        ->type_name("N")
        ->check([](const std::string& v) -> std::string {
            // n serves the check alone; CLI11 converts the text into s->maxPixels itself.
            long n = 0;
            return ReadNumber(v, &n) && n >= 1 ? "" : "bad --max-pixels '" + v + "': expected a whole number above 0";
        });
    app.add_option("--decode-timeout", s->decodeTimeout, "refuse a picture whose decoding takes longer\n(default: 120)")
        ->type_name("SECONDS")
        ->check([](const std::string& v) -> std::string {
            char* end = nullptr;
            const double t = std::strtod(v.c_str(), &end);
            return !v.empty() && *end == '\0' && t > 0 ? ""
                                                       : "bad --decode-timeout '" + v + "': expected seconds above 0";
        });
    app.add_flag("--fail-fast", s->failFast, "stop at the first picture that fails");
    // The option is kept because the flag's value is not enough: progress is false both after
    // --no-progress and when neither form was given, and the count tells them apart. The "!" makes
    // --no-progress store false.
    CLI::Option* progressOption =
        app.add_flag("--progress,!--no-progress", progress,
                     "the progress bar on standard error, or one line\n"
                     "per picture (default: the bar when standard error\nis a terminal)");
    app.add_flag("-q,--quiet", s->quiet, "print nothing but errors, not even a batch's\nsummary or the bar");
    app.add_flag("-v,--verbose", s->verbose,
                 "a line per picture and the summary, on standard\n"
                 "error, and the image library's own words\nwith an error");
    app.add_flag("-V,--version", version, "print the version and exit");
    // For the shell's completion: the names the colour options take.
    bool colourNames = false;
    // The empty group keeps this flag out of the help.
    app.add_flag("--colour-names", colourNames)->group("");

    // CallForHelp and ExtrasError derive from ParseError, so their handlers must come first;
    // behind the general one they would not be reached, and --help would end as a mistake.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::ExtrasError&) {
        const std::vector<std::string> extra = app.remaining();
        // The first leftover argument is named in place of CLI11's own message. A lone "-" is not
        // called an option, since elsewhere it stands for a standard stream.
        const std::string first = extra.empty() ? "" : extra.front();
        return ExitCode(
            Usage((first.size() > 1 && first[0] == '-' ? "unknown option " : "unexpected argument ") + first));
    } catch (const CLI::ParseError& e) {
        return ExitCode(Usage(e.what()));
    }
    // This and --version answer before CheckTogether, which would refuse a call without pictures.
    if (colourNames) {
        for (const std::string& name : ColourNames()) std::printf("%s\n", name.c_str());
        return 0;
    }
    if (version) {
        // The version it was built against: saying the one that runs would
        // mean loading it, which takes longer than the rest of the call.
        std::printf("matteforger %s\nlibvips %s\n", MF_VERSION, VIPS_VERSION);
        return 0;
    }
    // From here on the format has no leading dot, which the "x." + format built in CheckTogether
    // relies on.
    if (!format.empty()) s->format = format[0] == '.' ? format.substr(1) : format;
    std::string why;
    // The results and why are not looked at, because the parse has already put the same texts
    // through the same functions and refused the bad ones. Changing an option's check means
    // looking at its conversion here as well.
    if (!foreground.empty()) ParseColour(foreground, &s->foreground, &why);
    if (!background.empty()) ParseColour(background, &s->background, &why);
    if (!rect.empty()) s->haveRect = ReadRect(rect, s, &why);
    if (!memoryShare.empty()) {
        ReadMemoryShare(memoryShare, MachineMemory(), &s->memoryShare);
        s->memoryShareText = memoryShare;
    }
    // Three states: 1 for --progress, 0 for --no-progress, and otherwise the value the Settings
    // came with, which leaves the choice to the default.
    if (progressOption->count() > 0) s->progress = progress ? 1 : 0;
    // Comes last because it compares finished values, among them the format that was stored just
    // above.
    if (const std::optional<Outcome> refused = CheckTogether(*s, checks)) return ExitCode(*refused);
    return std::nullopt;
}

}  // namespace matteforger
