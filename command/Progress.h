// What the user sees while a batch runs: on a terminal one bar for the
// whole batch (pictures, megapixels per second, time left), otherwise a
// line per picture; errors always, on standard error.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace matteforger {

// Where one worker's picture is: rows read, then the plug-in's own
// progress. Written by the worker's thread, read by the bar.
struct SlotProgress {
    std::atomic<std::int32_t> done{0}, total{0};
    std::atomic<int> rows{0}, height{0};
    std::atomic<double> megapixels{0};
    std::atomic<bool> busy{false};
    void Begin();
    // Reading weighs most, then filtering; writing counts once it is over.
    double Fraction() const;
};

class Progress {
public:
    // `bar`: draw the bar on standard error; `info`: where the lines about
    // written pictures and the summary go.
    Progress(bool bar, std::FILE* info) : bar_(bar), info_(info) {}
    bool Bar() const { return bar_; }
    std::FILE* Info() const { return info_; }

    // One line, with the bar out of its way and its unprintable characters
    // escaped (client/TerminalText.h): names and library messages go in raw.
    void Print(std::FILE* to, const std::string& line);
    // `done` pictures of `all`, fractions included.
    void Draw(double done, std::size_t all, double megapixels, double seconds, bool last);

private:
    std::mutex mutex_;
    bool bar_, shown_ = false;
    std::FILE* info_;
};

}  // namespace matteforger
