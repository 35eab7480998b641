/*
 * Turns counters that workers update into one status line on standard error, redrawn in place.
 * Draw passes the batch's totals to BarLine, which only builds text, and writes the result over
 * the previous line. Print, Stage and Draw share one mutex, so a message cannot land in the middle
 * of a redraw. The signal handler only raises a flag; the next Draw takes it and measures the
 * terminal.
 */
#include "command/Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "client/Clock.h"
#include "client/TerminalText.h"

namespace matteforger {

namespace {

// Starts true so that the first Draw measures the terminal instead of relying on the default
// width.
std::atomic<bool> resized{true};

void OnResize(int) { resized.store(true); }

int TerminalColumns()
{
    winsize size = {};
    if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace

void SlotProgress::Begin()
{
    done = 0;
    total = 0;
    rows = 0;
    height = 0;
    megapixels = 0;
    busy = true;
}

double SlotProgress::Fraction() const
{
    // Loaded once, so a Begin on another thread cannot zero it between the test and the division.
    const int h = height.load();
    const double read = h > 0 ? static_cast<double>(rows.load()) / h : 0;
    const std::int32_t t = total.load();
    const double filtered = t > 0 ? static_cast<double>(done.load()) / t : 0;
    // The weights add up to 0.7: a picture half read and not yet filtered gives 0.3.
    return 0.6 * read + 0.1 * filtered;
}

std::string BarLine(double done, std::size_t all, double megapixels, double seconds, const std::string& stage,
                    int columns)
{
    const double fraction = all > 0 ? done / static_cast<double>(all) : 1;
    char count[64], rate[32], left[32] = "";
    std::snprintf(count, sizeof count, " %zu/%zu", static_cast<std::size_t>(done), all);
    std::snprintf(rate, sizeof rate, "  %.1f MP/s", seconds > 0 ? megapixels / seconds : 0.0);
    // With 30 s spent at fraction 0.25, the whole is put at 120 s, so 90 remain: "1:30 left".
    if (stage.empty() && fraction > 0.001 && fraction < 1) {
        const double remaining = seconds / fraction - seconds;
        std::snprintf(left, sizeof left, "  %d:%02d left", static_cast<int>(remaining) / 60,
                      static_cast<int>(remaining) % 60);
    }
    const std::string after = stage.empty() ? "" : "  " + stage;
    const int room = columns - 1;
    std::string tail = std::string(count) + rate + left + after;
    // 12 is the narrowest bar, ten cells, plus its two brackets.
    if (static_cast<int>(tail.size()) + 12 > room) tail = std::string(count) + left + after;
    const int width = std::min(40, room - static_cast<int>(tail.size()) - 2);
    std::string line;
    if (width >= 10) {
        const int filled = std::max(0, std::min(width, static_cast<int>(fraction * width)));
        line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(width - filled), '.') + "]" + tail;
    } else {
        line = tail.substr(1);
    }
    if (room > 0 && static_cast<int>(line.size()) > room) line.resize(static_cast<std::size_t>(room));
    return line;
}

Progress::Progress(bool bar) : bar_(bar)
{
    if (!bar_) return;
    struct sigaction action = {};
    action.sa_handler = OnResize;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, nullptr);
}

void Progress::Print(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (bar_ && shown_) std::fputs("\r\x1b[K", stderr);
    std::fprintf(stderr, "%s\n", EscapeControls(line).c_str());
    std::fflush(stderr);
}

void Progress::Stage(const std::string& stage)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Going from one stage straight to another keeps the first start time, so the wait is counted
    // as one span.
    if (!stage.empty() && stageFrom_ < 0) stageFrom_ = Now();
    if (stage.empty() && stageFrom_ >= 0) {
        stageSeconds_ += Now() - stageFrom_;
        stageFrom_ = -1;
    }
    stage_ = stage;
}

void Progress::Draw(double done, std::size_t all, double megapixels, double seconds, bool last)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is cleared before measuring, so a resize arriving meanwhile is picked up by the
    // next Draw.
    if (resized.exchange(false)) {
        columns_ = TerminalColumns();
        // A narrower terminal rewraps the line drawn last over several rows
        // (tmux, VTE, kitty and konsole do), the cursor on the last: up to
        // its first row, and everything from there on goes.
        const int rows = shown_ && columns_ > 0 ? (lastLength_ + columns_ - 1) / columns_ : 1;
        // A 79-character line on 40 columns takes (79 + 39) / 40 = 2 rows, so the cursor goes up
        // one.
        if (rows > 1) std::fprintf(stderr, "\r\x1b[%dA\x1b[J", rows - 1);
    }
    // Time spent setting Wine up says nothing of the pictures' pace.
    double spent = stageSeconds_ + (stageFrom_ >= 0 ? Now() - stageFrom_ : 0);
    spent = std::max(0.0, seconds - spent);
    const std::string line = BarLine(done, all, megapixels, spent, last ? "" : stage_, columns_);
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    lastLength_ = static_cast<int>(line.size());
    if (last) std::fputc('\n', stderr);
    std::fflush(stderr);
    // After the last draw the cursor is on a fresh row, so Print has no bar to erase.
    shown_ = !last;
}

}  // namespace matteforger
