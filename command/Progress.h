// What the user sees while a batch runs: on a terminal one bar for the
// whole batch (pictures, megapixels per second, time left) as wide as the
// terminal is now; with -v a line per picture; errors always, on standard
// error. Nothing but pictures ever goes to standard output.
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

// The bar's one line for a terminal `columns` wide: never more than
// columns - 1 characters, so it never wraps; what does not fit goes, the
// megapixels first, then the bar itself. `stage`, when not empty, stands
// where the time left would (nothing is known of it yet). `done` counts
// pictures ended, fractions of those under way included.
std::string BarLine(double done, std::size_t all, double megapixels, double seconds, const std::string& stage,
                    int columns);

class Progress {
public:
    // `bar`: draw the bar on standard error (watching the terminal's width).
    explicit Progress(bool bar);
    bool Bar() const { return bar_; }

    // One line on standard error, with the bar out of its way and its
    // unprintable characters escaped (client/TerminalText.h): names and
    // library messages go in raw.
    void Print(const std::string& line);
    void Draw(double done, std::size_t all, double megapixels, double seconds, bool last);
    // What the batch waits for before any picture can start ("" when over).
    void Stage(const std::string& stage);

private:
    std::mutex mutex_;
    bool bar_, shown_ = false;
    std::string stage_;
    int columns_ = 80;
    int lastLength_ = 0;       // of the line drawn last
    double stageSeconds_ = 0;  // spent in stages: not counted in the time left
    double stageFrom_ = -1;
};

}  // namespace matteforger
