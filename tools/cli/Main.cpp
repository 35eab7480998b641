// mfapply: a command-line filter host. Loads a filter plug-in, hands it a
// PNG picture the way a host hands over a layer, and writes the result.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/cli/HostScale.h"
#include "tools/cli/PngFile.h"
#include "tools/hostkit/HostKit.h"

using namespace host;

namespace {

// Scripts test these numbers, and the usage text spells them out again, so a change here must be
// made there too.
enum ExitCode {
    exitOk = 0,
    exitBadArguments = 2,
    exitBadPlugin = 3,
    exitBadImage = 4,
    exitPluginError = 5,
    exitCannotWrite = 6,
    exitCancelled = 130,  // what shells report for an interrupted command
};

// Printed to stdout for --help; a bad command line gets a short error and a pointer to --help
// instead. The colour defaults quoted here repeat the initial values in Arguments.
const char* const usage =
    "Usage: mfapply [options] PLUGIN INPUT.png OUTPUT.png\n"
    "       mfapply --about PLUGIN\n"
    "Applies a filter plug-in (.8bf) to a PNG picture, the way a host would.\n"
    "\n"
    "  -f, --foreground COLOUR  host foreground colour, #rrggbb (default #000000)\n"
    "  -b, --background COLOUR  host background colour, #rrggbb (default #ffffff)\n"
    "  -r, --rect X,Y,W,H       filter only this rectangle (default: whole picture)\n"
    "      --progress           always draw the progress bar on stderr\n"
    "      --no-progress        never draw it (default: only on a console)\n"
    "  -q, --quiet              print nothing but errors\n"
    "      --about              show the plug-in's About box and exit\n"
    "  -h, --help               show this help\n"
    "\n"
    "PNG files of 8 or 16 bits per channel, gray or RGB, with or without\n"
    "transparency. Ctrl+C cancels the run; nothing is written then.\n"
    "\n"
    "Exit codes: 0 done, 2 bad arguments, 3 unusable plug-in, 4 unreadable or\n"
    "unsupported picture, 5 the plug-in reported an error, 6 output not written,\n"
    "130 cancelled.\n";

// The initial values are the defaults: ParseArguments writes just the fields whose options it
// meets.
struct Arguments {
    std::string plugin, input, output;
    RGBColor foreground = {0, 0, 0};
    RGBColor background = {65535, 65535, 65535};
    // The same two colours with 8 bits per component, kept for the closing summary because
    // foreground and background hold the 16-bit form.
    unsigned foreHex = 0x000000, backHex = 0xFFFFFF;
    bool haveRect = false;
    long rectX = 0, rectY = 0, rectW = 0, rectH = 0;
    // --progress stores 1 and --no-progress stores 0; --quiet overrides both.
    int progress = -1;  // -1: when stderr is a console
    bool quiet = false;
    bool about = false;
    bool help = false;
};

// Prints even under --quiet and hands the code back, so a caller can report and leave in one
// statement.
int Fail(int code, const std::string& message)
{
    std::fprintf(stderr, "mfapply: %s\n", message.c_str());
    if (code == exitBadArguments) std::fprintf(stderr, "Try 'mfapply --help'.\n");
    return code;
}

// #rrggbb (the # may be left out where a shell would take it for a comment).
bool ParseColour(const std::string& text, unsigned* hex, RGBColor* colour)
{
    // Index of the first digit: "#ff8000" must have 7 characters, "ff8000" 6.
    const std::size_t at = !text.empty() && text[0] == '#' ? 1 : 0;
    if (text.size() != at + 6) return false;
    unsigned value = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        // -1 marks a character that is no hex digit. Nothing has been stored by then, so a bad
        // text leaves the caller's colour as it was.
        const int digit = c >= '0' && c <= '9' ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return false;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    *hex = value;
    // A host's 16-bit colour: each 8-bit component times 257, so 0xff is 65535.
    colour->red = static_cast<uint16>(((value >> 16) & 0xFF) * 257);
    // For ff8000, red is 255 * 257 = 65535, green 128 * 257 = 32896 and blue 0.
    colour->green = static_cast<uint16>(((value >> 8) & 0xFF) * 257);
    colour->blue = static_cast<uint16>((value & 0xFF) * 257);
    return true;
}

// Reads one number of the X,Y,W,H list and moves p past it and its comma, so that calls in a row
// walk along the text. The last number must be followed by the end of the text.
bool ParseNumber(const char*& p, long* value, bool last)
{
    char* end = nullptr;
    // strtol would skip leading blanks and accept a sign; asking for a digit first rules out both,
    // so the value cannot be negative.
    if (*p < '0' || *p > '9') return false;
    *value = std::strtol(p, &end, 10);
    // 32767 is the largest coordinate an int16 holds. A number too big for a long comes back from
    // strtol as LONG_MAX and is refused here as well.
    if (end == p || *value > 32767) return false;
    p = end;
    if (last) return *p == '\0';
    if (*p != ',') return false;
    ++p;
    return true;
}

// The && chain runs left to right, so "10,20,300,200" fills rectX, rectY, rectW and rectH in that
// order. A failure can leave some of them written; the caller gives up then.
bool ParseRect(const std::string& text, Arguments* args)
{
    const char* p = text.c_str();
    return ParseNumber(p, &args->rectX, false) && ParseNumber(p, &args->rectY, false) &&
           ParseNumber(p, &args->rectW, false) && ParseNumber(p, &args->rectH, true) && args->rectW > 0 &&
           args->rectH > 0;
}

// Returns exitOk, or the code to end with (an error has been printed).
int ParseArguments(int argc, char** argv, Arguments* args)
{
    std::vector<std::string> positional;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" and an empty argument count as file names too.
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        // From here on, names that begin with a dash are taken as files.
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        const std::size_t eq = arg.find('=');
        // "--rect=1,2,3,4" splits into "--rect" and "1,2,3,4". Short options are not split, so
        // "-r=1,2,3,4" ends up as an unknown option.
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            inlineValue = true;
        }
        // Takes the part after the = if there was one, else the next argument, whatever it looks
        // like. i is captured by reference, so the loop does not visit that argument again.
        auto takeValue = [&](std::string* out) {
            if (inlineValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        // Switches use this to refuse "--quiet=1" rather than drop the value silently.
        auto noValue = [&]() { return !inlineValue; };
        if (arg == "-h" || arg == "--help") {
            if (!noValue()) return Fail(exitBadArguments, "option " + arg + " takes no value");
            args->help = true;
        } else if (arg == "--about") {
            if (!noValue()) return Fail(exitBadArguments, "option " + arg + " takes no value");
            args->about = true;
        } else if (arg == "-q" || arg == "--quiet") {
            if (!noValue()) return Fail(exitBadArguments, "option " + arg + " takes no value");
            args->quiet = true;
        } else if (arg == "--progress" || arg == "--no-progress") {
            if (!noValue()) return Fail(exitBadArguments, "option " + arg + " takes no value");
            args->progress = arg == "--progress";
        } else if (arg == "-f" || arg == "--foreground" || arg == "-b" || arg == "--background") {
            const bool fore = arg == "-f" || arg == "--foreground";
            std::string text;
            if (!takeValue(&text)) return Fail(exitBadArguments, "option " + arg + " needs a colour (#rrggbb)");
            if (!ParseColour(text, fore ? &args->foreHex : &args->backHex, fore ? &args->foreground : &args->background))
                return Fail(exitBadArguments, "bad colour '" + text + "' for " + arg + ": expected #rrggbb");
        } else if (arg == "-r" || arg == "--rect") {
            std::string text;
            if (!takeValue(&text)) return Fail(exitBadArguments, "option " + arg + " needs X,Y,W,H");
            if (!ParseRect(text, args))
                return Fail(exitBadArguments, "bad rectangle '" + text + "': expected X,Y,W,H with W and H above 0");
            args->haveRect = true;
        } else {
            return Fail(exitBadArguments, "unknown option " + arg);
        }
    }
    // Help skips the count of file names, but a bad option anywhere on the line has already
    // returned from the loop.
    if (args->help) return exitOk;
    // Counted after the loop because --about may come after the names.
    const std::size_t want = args->about ? 1 : 3;
    if (positional.size() != want)
        return Fail(exitBadArguments, args->about ? "--about takes just the plug-in file"
                                                  : "expected PLUGIN INPUT OUTPUT, got " +
                                                        std::to_string(positional.size()) + " file name(s)");
    args->plugin = positional[0];
    if (!args->about) {
        args->input = positional[1];
        args->output = positional[2];
    }
    return exitOk;
}

// ---- Cancel --------------------------------------------------------------------

// Set by the console's Ctrl+C (or Ctrl+Break) and read by abortProc.
HANDLE cancelEvent = nullptr;

// Windows calls this on a thread of its own, so it does no more than set the event. TRUE keeps the
// default handler from ending the process at once; other events, such as closing the console, take
// their default course.
BOOL WINAPI OnConsoleControl(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    SetEvent(cancelEvent);
    return TRUE;
}

// A timeout of 0 makes this a poll that returns at once.
bool CancelRequested() { return WaitForSingleObject(cancelEvent, 0) == WAIT_OBJECT_0; }

// Lets a test press Ctrl+C at a known point: MFAPPLY_PAUSE_AT_CHECK=N makes
// cancel check N say so on stderr and wait (at most 30 s) for the Ctrl+C
// before it answers.
int pauseAtCheck = -1;
// Counts the calls of AnswerAbort from 0, so MFAPPLY_PAUSE_AT_CHECK=0 waits at the first one.
int checks = 0;

bool AnswerAbort()
{
    // With pauseAtCheck left at -1 the count does not match, and the call goes straight to the
    // poll.
    if (checks++ == pauseAtCheck) {
        std::fprintf(stderr, "mfapply: waiting for Ctrl+C at cancel check %d\n", pauseAtCheck);
        std::fflush(stderr);
        WaitForSingleObject(cancelEvent, 30000);
    }
    return CancelRequested();
}

// ---- Progress ------------------------------------------------------------------

class ProgressBar {
public:
    explicit ProgressBar(bool shown) : shown_(shown) {}
    // Draws over the old bar: \r returns to the start of the line, and the new text has the same
    // width.
    void Show(long long done, long long total)
    {
        if (!shown_ || total <= 0) return;
        // The product is worked out in long long, so int32 counts cannot overflow it. 1 of 3 gives
        // 33 percent, and 33 * 30 / 100 fills 9 of the 30 cells.
        const int percent = static_cast<int>(done * 100 / total);
        // Keeps a filter that reports very often from flooding stderr with equal lines.
        if (percent == last_) return;
        last_ = percent;
        const int width = 30, filled = percent * width / 100;
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(width - filled), '.');
        std::fprintf(stderr, "\rFiltering [%s] %3d%%", bar.c_str(), percent);
        std::fflush(stderr);
    }
    // Ends the bar's line so that later messages start on a fresh one.
    void End(bool complete)
    {
        // last_ is still -1 if nothing was drawn, and then there is no line to end.
        if (!shown_ || last_ < 0) return;
        // The last report may fall short of the total; 1 of 1 brings the bar to 100%, and Show
        // skips it if it is there already.
        if (complete) Show(1, 1);
        std::fputc('\n', stderr);
    }

private:
    bool shown_;
    int last_ = -1;
};

bool StderrIsConsole()
{
    DWORD mode = 0;
    // GetConsoleMode fails for a file or a pipe, so redirected output gets no bar by default.
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// ---- Pictures and the host's image ----------------------------------------

const char* Layout(int channels)
{
    switch (channels) {
        case 1: return "gray";
        case 2: return "gray with transparency";
        case 3: return "RGB";
        default: return "RGB with transparency";
    }
}

// The layer as a host hands it over: transparency last, 16-bit samples on
// the 0..32768 scale.
hostkit::Image ToHostImage(const mfapply::Picture& picture)
{
    hostkit::Image image(picture.width, picture.height, picture.channels, picture.bits / 8);
    const std::size_t count = picture.samples.size();
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned v = picture.samples[i];
        // Samples lie pixel by pixel, row by row. With width 10 and 3 channels, sample 37 is plane
        // 1 of pixel 12, at x 2, y 1.
        const int plane = static_cast<int>(i % picture.channels);
        const std::size_t pixel = i / picture.channels;
        image.SetSample(static_cast<int>(pixel % picture.width), static_cast<int>(pixel / picture.width), plane,
                        picture.bits == 16 ? mfapply::FileToHost16(v) : v);
    }
    return image;
}

// Reverses ToHostImage. The picture must still have the size, channels and depth the image was
// made from, since the loop takes its layout from there and replaces just the samples.
void FromHostImage(const hostkit::Image& image, mfapply::Picture* picture)
{
    const std::size_t count = picture->samples.size();
    for (std::size_t i = 0; i < count; ++i) {
        const int plane = static_cast<int>(i % picture->channels);
        const std::size_t pixel = i / picture->channels;
        const unsigned h =
            image.Sample(static_cast<int>(pixel % picture->width), static_cast<int>(pixel / picture->width), plane);
        picture->samples[i] = static_cast<std::uint16_t>(picture->bits == 16 ? mfapply::HostToFile16(h) : h);
    }
}

std::string HexColour(unsigned hex)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", hex & 0xFFFFFF);
    return text;
}

// Resolves a relative name against the current directory. If that fails or the result does not fit
// in MAX_PATH, the path is used as given.
std::string FullPath(const std::string& path)
{
    char full[MAX_PATH];
    // On success n is the length without the closing zero; if the buffer is too small it is the
    // size needed, hence the upper check.
    const DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    return n > 0 && n < MAX_PATH ? std::string(full, n) : path;
}

int LoadPlugin(const Arguments& args, hostkit::Plugin* plugin)
{
    std::string detail;
    if (plugin->Load(FullPath(args.plugin), "PluginMain", &detail)) return exitOk;
    switch (plugin->Problem()) {
        case hostkit::LoadProblem::notFound:
            return Fail(exitBadPlugin, "cannot open plug-in " + args.plugin + ": no such file");
        case hostkit::LoadProblem::noEntryPoint:
            return Fail(exitBadPlugin, args.plugin + " is not a filter plug-in: it has no PluginMain entry point");
        default:
            // If detail has no bracket, rfind gives npos, npos + 1 wraps to 0, and the whole
            // detail is shown.
            return Fail(exitBadPlugin, "cannot load plug-in " + args.plugin + ": not a 32-bit Windows module (" +
                                           detail.substr(detail.rfind('(') + 1, std::string::npos));
    }
}

// The name "error" adds nothing to the message around it, so the number then stands alone.
std::string ResultText(int16 result)
{
    const std::string name = hostkit::ResultName(result);
    return std::to_string(result) + (name == "error" ? "" : " (" + name + ")");
}

// The output path is touched in the last step, once the filter, both cancel checks and the encoder
// have passed, so a run that fails earlier leaves an existing file as it was.
int Run(const Arguments& args)
{
    hostkit::Plugin plugin;
    // exitOk is 0, so just a failure returns here.
    if (const int code = LoadPlugin(args, &plugin)) return code;

    if (args.about) {
        // The About box needs no picture, so this session is used without Prepare.
        hostkit::Session session(plugin.Entry());
        const int16 result = session.CallAbout(GetConsoleWindow());
        if (result != noErr) return Fail(exitPluginError, "the plug-in reported error " + ResultText(result));
        return exitOk;
    }

    // Holds the input file first and the encoded output later.
    std::vector<std::uint8_t> bytes;
    std::string error;
    mfapply::Picture picture;
    if (!mfapply::ReadFileBytes(args.input, &bytes, &error))
        return Fail(exitBadImage, "cannot read " + args.input + ": " + error);
    if (!mfapply::DecodePng(bytes, &picture, &error)) return Fail(exitBadImage, "cannot read " + args.input + ": " + error);
    // Must come before the casts to int16 below, which cannot hold larger sizes.
    if (picture.width > 32767 || picture.height > 32767)
        return Fail(exitBadImage, "cannot filter " + args.input + ": " + std::to_string(picture.width) + " x " +
                                      std::to_string(picture.height) + " is larger than a host's 32767 x 32767");

    // The order is top, left, bottom, right; bottom and right lie one past the last row and
    // column.
    Rect rect = {0, 0, static_cast<int16>(picture.height), static_cast<int16>(picture.width)};
    if (args.haveRect) {
        // Each field is at most 32767, so the sums fit in a long. A rectangle that passes ends
        // inside the picture, so its casts to int16 keep their values.
        if (args.rectX + args.rectW > picture.width || args.rectY + args.rectH > picture.height)
            return Fail(exitBadArguments, "rectangle " + std::to_string(args.rectX) + "," + std::to_string(args.rectY) +
                                              "," + std::to_string(args.rectW) + "," + std::to_string(args.rectH) +
                                              " does not fit in the " + std::to_string(picture.width) + " x " +
                                              std::to_string(picture.height) + " picture");
        // X 10, Y 20, W 300, H 200 becomes {20, 10, 220, 310}.
        rect = {static_cast<int16>(args.rectY), static_cast<int16>(args.rectX),
                static_cast<int16>(args.rectY + args.rectH), static_cast<int16>(args.rectX + args.rectW)};
    }

    hostkit::Image image = ToHostImage(picture);
    const bool gray = picture.channels <= 2;
    ProgressBar bar(!args.quiet && (args.progress < 0 ? StderrIsConsole() : args.progress == 1));
    hostkit::HostOptions options;
    // Transparency plays no part in the mode: 2 channels count as gray and 4 as RGB.
    options.imageMode = picture.bits == 16 ? (gray ? plugInModeGray16 : plugInModeRGB48)
                                           : (gray ? plugInModeGrayScale : plugInModeRGBColor);
    options.foreground = args.foreground;
    options.background = args.background;
    options.filterRect = rect;
    // bar is captured by reference, so it has to outlive the session's run.
    options.onProgress = [&bar](int32 done, int32 total) { bar.Show(done, total); };
    options.onAbort = AnswerAbort;
    hostkit::Session session(plugin.Entry());
    session.Prepare(&image, options);
    const int16 result = session.Run();
    // Asked before the result is looked at: after Ctrl+C the run counts as cancelled whether the
    // filter returned an error or noErr.
    const bool cancelled = CancelRequested();
    bar.End(result == noErr && !cancelled);
    if (cancelled) return Fail(exitCancelled, "cancelled; " + args.output + " was not written");
    if (result != noErr) {
        return Fail(exitPluginError, "the plug-in reported error " + ResultText(result) + "; " + args.output +
                                         " was not written");
    }

    FromHostImage(image, &picture);
    std::string note;
    if (!mfapply::EncodePng(picture, &bytes, &note, &error))
        return Fail(exitCannotWrite, "cannot write " + args.output + ": " + error);
    // The last point where Ctrl+C counts; once writing starts, it goes through to the end.
    if (CancelRequested()) return Fail(exitCancelled, "cancelled; " + args.output + " was not written");
    if (!mfapply::WriteFileReplacing(args.output, bytes, &error))
        return Fail(exitCannotWrite, "cannot write " + args.output + ": " + error);

    if (!args.quiet) {
        const bool whole = !args.haveRect;
        std::printf("%s: %d x %d, %s, %d bits per channel\n", args.input.c_str(), picture.width, picture.height,
                    Layout(picture.channels), picture.bits);
        // The joined strings are temporaries that live until printf returns, so their c_str()
        // pointers hold for the call.
        std::printf("filtered %s with %s (foreground %s, background %s)\n",
                    whole ? "the whole picture"
                          : ("x " + std::to_string(args.rectX) + ", y " + std::to_string(args.rectY) + ", " +
                             std::to_string(args.rectW) + " x " + std::to_string(args.rectH))
                                .c_str(),
                    args.plugin.c_str(), HexColour(args.foreHex).c_str(), HexColour(args.backHex).c_str());
        if (!note.empty()) std::printf("note: %s\n", note.c_str());
        std::printf("wrote %s\n", args.output.c_str());
    }
    return exitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    // Plain newlines: the output is read by scripts under Wine as often as
    // on a Windows console, which shows them the same.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    Arguments args;
    // Leaves before the event and the handler exist; a bad command line needs neither.
    if (const int code = ParseArguments(argc, argv, &args)) return code;
    if (args.help) {
        std::fputs(usage, stdout);
        return exitOk;
    }
    // A manual-reset event: once set it stays set, so one Ctrl+C is seen by each later poll.
    cancelEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Installed after the event is created, because the handler sets it without a check.
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    // atoi gives 0 for text that is not a number, which means the first check.
    if (const char* at = std::getenv("MFAPPLY_PAUSE_AT_CHECK")) pauseAtCheck = std::atoi(at);
    try {
        return Run(args);
    } catch (const std::exception& e) {
        // 1 is no ExitCode value, so a script can tell an exception, such as a failed allocation,
        // from the documented errors.
        return Fail(1, std::string("internal error: ") + e.what());
    }
}
