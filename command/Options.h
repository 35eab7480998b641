// The command line: what the user asked for, read by CLI11 with the GNU
// conventions (-j4, -j 4, --jobs=4, -- ends the options), and the help
// text the manual is made from.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "command/Outcome.h"

namespace matteforger {

struct Settings {
    std::vector<std::string> inputs;
    std::string output, outDir, format;
    std::uint32_t foreground = 0x000000, background = 0xFFFFFF;
    bool haveRect = false;
    long rectX = 0, rectY = 0, rectW = 0, rectH = 0;
    std::string plugin;  // empty: the default plug-in beside the command
    std::string filter;  // which filter of a file that holds several, by its name; empty: the only one
    int jobs = 0;        // 0: one per core
    double timeout = 0;  // 0: none
    bool failFast = false;
    int progress = -1;   // -1: when standard error is a terminal
    bool quiet = false;  // errors only
    bool verbose = false;            // a line per picture and the summary, on standard error
    bool inPlace = false;            // an output may replace one of the inputs
    bool keepAlpha = false;          // a result keeps its transparency even when every pixel is opaque
    bool allPages = false;           // every page of a multi-page picture, not only the first
    std::uint64_t memoryShare = 0;   // bytes of shared memory the batch may hold; 0: the default
    std::string memoryShareText;     // as given, for messages
    // The filter's own settings and dialog.
    std::string settingsFile;      // --settings: replayed to every picture
    std::string saveSettingsFile;  // --save-settings: what the dialog or the run chose
    bool dialog = false;           // the filter's dialog once, before the batch
    bool about = false;            // the plug-in's About box, and nothing else
    std::uint64_t maxPixels = 32767ull * 32767;  // the most pixels one picture may decode to
    double decodeTimeout = 120;                  // seconds one picture's decoding may take
};

// What reading the arguments asks of the image library. The command's
// quick start reads them with none (every suffix taken), so that --help,
// --version and most mistakes load nothing; the run reads them again with
// the library's own (ImageLibrary.h).
struct SaverChecks {
    std::function<bool(const std::string& name)> canSave;  // a saver takes this name's suffix
    std::function<bool(const std::string& a, const std::string& b)> sameSaver;
};

// Reads the arguments into `settings`. Nothing when the run goes on; else
// the exit code it ends with here: 0 once help or the version is printed,
// a usage error's code once the mistake is reported.
std::optional<int> ParseOptions(int argc, char** argv, Settings* settings, const SaverChecks& checks = {});

// Names a mistake in the arguments on standard error, with the way to help.
Outcome Usage(const std::string& message);

}  // namespace matteforger
