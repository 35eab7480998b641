#include "command/Progress.h"

#include "client/TerminalText.h"

namespace matteforger {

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
    const int h = height.load();
    const double read = h > 0 ? static_cast<double>(rows.load()) / h : 0;
    const std::int32_t t = total.load();
    const double filtered = t > 0 ? static_cast<double>(done.load()) / t : 0;
    return 0.6 * read + 0.1 * filtered;
}

void Progress::Print(std::FILE* to, const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (bar_ && shown_) std::fputs("\r\x1b[K", stderr);
    std::fprintf(to, "%s\n", EscapeControls(line).c_str());
    std::fflush(to);
}

void Progress::Draw(double done, std::size_t all, double megapixels, double seconds, bool last)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const double fraction = all > 0 ? done / static_cast<double>(all) : 1;
    const int width = 30, filled = static_cast<int>(fraction * width);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    const double left = fraction > 0.001 ? seconds / fraction - seconds : 0;
    char text[200];
    std::snprintf(text, sizeof text, "\r[%s] %zu/%zu pictures  %.1f MP/s  %d:%02d left\x1b[K", bar.c_str(),
                  static_cast<std::size_t>(done), all, seconds > 0 ? megapixels / seconds : 0.0,
                  static_cast<int>(left) / 60, static_cast<int>(left) % 60);
    std::fputs(text, stderr);
    if (last) std::fputc('\n', stderr);
    std::fflush(stderr);
    shown_ = !last;
}

}  // namespace matteforger
