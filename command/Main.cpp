// matteforger: turns pictures' transparency into masks with a filter
// plug-in. All file work happens here, natively, through libvips; the
// plug-in runs in a Windows worker under Wine that keeps it loaded and
// filters in memory both sides share.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <vips/vips8>

#include "hostapi/HostInterface.h"
#include "command/Colour.h"
#include "client/HostScale.h"
#include "client/InstallLayout.h"
#include "client/PeMachine.h"
#include "command/ImageFiles.h"
#include "client/WorkerProcess.h"

using namespace matteforger;

namespace {

enum ExitCode {
    exitOk = 0,
    exitInternal = 1,
    exitBadArguments = 2,
    exitBadPlugin = 3,
    exitBadPicture = 4,
    exitPluginError = 5,
    exitCannotWrite = 6,
    exitWorkerCrashed = 7,
    exitWorkerHung = 8,
    exitCancelled = 130,
};

const char* const usage =
    "Usage: matteforger [options] INPUT -o OUTPUT\n"
    "       matteforger [options] INPUT... --out-dir FOLDER\n"
    "Turns each picture's transparency into a mask with the Matteforger filter\n"
    "plug-in (or another one): fully transparent pixels take the foreground\n"
    "colour, fully opaque ones the background colour.\n"
    "\n"
    "  -o, --output FILE        where the one result goes ('-': standard output)\n"
    "  -d, --out-dir FOLDER     where the results go, each under its input's name\n"
    "  -t, --format SUFFIX      output format for --out-dir and standard output\n"
    "                           (png, tif, webp, jpg, ...; default: the input's)\n"
    "  -f, --foreground COLOUR  #rrggbb, #rgb or a CSS name (default black)\n"
    "  -b, --background COLOUR  the same (default white)\n"
    "  -r, --rect X,Y,W,H       filter only this rectangle of each picture\n"
    "  -p, --plugin FILE        the filter plug-in (.8bf, 32- or 64-bit)\n"
    "                           (default: the one this build made)\n"
    "  -j, --jobs N             pictures at a time, one worker each (default: cores)\n"
    "      --timeout SECONDS    end a worker whose plug-in takes longer (default: none)\n"
    "      --fail-fast          stop at the first picture that fails\n"
    "      --progress, --no-progress\n"
    "                           the progress bar (default: when stderr is a terminal;\n"
    "                           otherwise one line per picture)\n"
    "  -q, --quiet              print nothing but errors\n"
    "  -V, --version            print the version and exit\n"
    "  -h, --help               show this help\n"
    "\n"
    "INPUT '-' reads standard input. Ctrl+C cancels everything: results not yet\n"
    "written are not written, existing files stay as they were.\n"
    "\n"
    "Exit codes (a batch ends with the code of its first failing picture):\n"
    "  0    every picture written\n"
    "  1    internal error\n"
    "  2    bad arguments, or a rectangle that does not fit a picture\n"
    "  3    plug-in unusable: missing, not a filter, no worker or Wine for it\n"
    "  4    picture unreadable, damaged or unsupported\n"
    "  5    the plug-in reported an error\n"
    "  6    output not written\n"
    "  7    the worker crashed (the plug-in faulted); it is replaced\n"
    "  8    the worker hung past --timeout; it is ended and replaced\n"
    "  130  cancelled (Ctrl+C)\n";

struct Settings {
    std::vector<std::string> inputs;
    std::string output, outDir, format;
    std::uint32_t foreground = 0x000000, background = 0xFFFFFF;
    bool haveRect = false;
    long rectX = 0, rectY = 0, rectW = 0, rectH = 0;
    std::string plugin;
    bool pluginGiven = false;
    int jobs = 0;
    double timeout = 0;
    bool failFast = false;
    int progress = -1;
    bool quiet = false;
};

int Usage(const std::string& message)
{
    std::fprintf(stderr, "matteforger: %s\nTry 'matteforger --help'.\n", message.c_str());
    return exitBadArguments;
}

bool ParseLong(const char*& p, long* value, char end)
{
    if (*p < '0' || *p > '9') return false;
    char* stop = nullptr;
    *value = std::strtol(p, &stop, 10);
    if (*value > 32767) return false;
    p = stop;
    if (*p != end) return false;
    if (end != '\0') ++p;
    return true;
}

int Parse(int argc, char** argv, Settings* s, bool* done)
{
    *done = false;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsEnd || arg == "-" || arg.empty() || arg[0] != '-') {
            s->inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        const std::size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            inlineValue = true;
        }
        auto take = [&]() {
            if (inlineValue) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        auto flag = [&]() { return !inlineValue; };
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage, stdout);
            *done = true;
            return exitOk;
        } else if (arg == "-V" || arg == "--version") {
            std::printf("matteforger %s\nlibvips %s\n", MF_VERSION, vips_version_string());
            *done = true;
            return exitOk;
        } else if (arg == "-o" || arg == "--output") {
            if (!take()) return Usage("option " + arg + " needs a file name");
            s->output = value;
        } else if (arg == "-d" || arg == "--out-dir") {
            if (!take()) return Usage("option " + arg + " needs a folder");
            s->outDir = value;
        } else if (arg == "-t" || arg == "--format") {
            if (!take()) return Usage("option " + arg + " needs a format such as png");
            s->format = value[0] == '.' ? value.substr(1) : value;
            if (s->format.empty() || !CanSave("x." + s->format))
                return Usage("cannot write '" + value + "' files: no image saver for that suffix");
        } else if (arg == "-f" || arg == "--foreground" || arg == "-b" || arg == "--background") {
            const bool fore = arg == "-f" || arg == "--foreground";
            if (!take()) return Usage("option " + arg + " needs a colour (#rrggbb, #rgb or a name)");
            std::string why;
            if (!ParseColour(value, fore ? &s->foreground : &s->background, &why))
                return Usage("bad colour for " + arg + ": " + why);
        } else if (arg == "-r" || arg == "--rect") {
            if (!take()) return Usage("option " + arg + " needs X,Y,W,H");
            const char* p = value.c_str();
            if (!ParseLong(p, &s->rectX, ',') || !ParseLong(p, &s->rectY, ',') || !ParseLong(p, &s->rectW, ',') ||
                !ParseLong(p, &s->rectH, '\0') || s->rectW <= 0 || s->rectH <= 0)
                return Usage("bad rectangle '" + value + "': expected X,Y,W,H with W and H above 0");
            s->haveRect = true;
        } else if (arg == "-p" || arg == "--plugin") {
            if (!take()) return Usage("option " + arg + " needs a plug-in file");
            s->plugin = value;
            s->pluginGiven = true;
        } else if (arg == "-j" || arg == "--jobs") {
            if (!take()) return Usage("option " + arg + " needs a number");
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || n < 1 || n > 256)
                return Usage("bad number of jobs '" + value + "': expected 1 to 256");
            s->jobs = static_cast<int>(n);
        } else if (arg == "--timeout") {
            if (!take()) return Usage("option --timeout needs a number of seconds");
            char* end = nullptr;
            s->timeout = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(s->timeout > 0))
                return Usage("bad timeout '" + value + "': expected seconds above 0");
        } else if (arg == "--fail-fast" && flag()) {
            s->failFast = true;
        } else if ((arg == "--progress" || arg == "--no-progress") && flag()) {
            s->progress = arg == "--progress";
        } else if ((arg == "-q" || arg == "--quiet") && flag()) {
            s->quiet = true;
        } else {
            return Usage("unknown option " + arg + (inlineValue ? "=" + value : ""));
        }
    }
    if (s->inputs.empty()) return Usage("no input pictures");
    if (!s->output.empty() && !s->outDir.empty()) return Usage("give -o or --out-dir, not both");
    if (s->output.empty() && s->outDir.empty())
        return Usage("say where the result goes: -o FILE for one picture, --out-dir FOLDER for any number");
    if (!s->output.empty() && s->inputs.size() > 1)
        return Usage("-o names one output but " + std::to_string(s->inputs.size()) +
                     " pictures were given; use --out-dir FOLDER");
    int stdinInputs = 0;
    for (const std::string& in : s->inputs) stdinInputs += in == "-";
    if (stdinInputs > 0 && s->output.empty()) return Usage("a picture from standard input needs -o FILE");
    if (stdinInputs > 1) return Usage("standard input can be read only once");
    return exitOk;
}

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Suffix(const std::string& name)
{
    const std::string base = BaseName(name);
    const std::size_t dot = base.rfind('.');
    return dot == std::string::npos || dot == 0 ? "" : base.substr(dot + 1);
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- The batch -----------------------------------------------------------------

std::atomic<bool> interrupted{false};
void OnInterrupt(int) { interrupted.store(true); }

struct Job {
    std::string input, output;
};

struct Result {
    bool finished = false;
    int code = exitOk;
    std::string message;
    double megapixels = 0;
};

// What one worker's thread is at, for the progress bar: rows read, then
// the plug-in's own progress; writing counts when it is over.
struct Slot {
    std::atomic<std::int32_t> done{0}, total{0};
    std::atomic<int> rows{0}, height{0};
    std::atomic<double> megapixels{0};
    std::atomic<bool> busy{false};
    double Fraction() const
    {
        const int h = height.load();
        const double read = h > 0 ? static_cast<double>(rows.load()) / h : 0;
        const std::int32_t t = total.load();
        const double filtered = t > 0 ? static_cast<double>(done.load()) / t : 0;
        return 0.6 * read + 0.1 * filtered;
    }
};

class Batch {
public:
    Batch(const Settings& settings, std::vector<Job> jobs, WorkerSetup setup)
        : s_(settings), jobs_(std::move(jobs)), results_(jobs_.size()), setup_(std::move(setup))
    {
        toTerminal_ = isatty(2) != 0;
        bar_ = !s_.quiet && (s_.progress < 0 ? toTerminal_ : s_.progress == 1);
        info_ = s_.output == "-" ? stderr : stdout;
        rect_ = s_.haveRect;
    }

    int Run()
    {
        start_ = Now();
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(s_.jobs), jobs_.size());
        slots_.resize(n);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < n; ++i) {
            slots_[i] = std::make_unique<Slot>();
            threads.emplace_back([this, i] { SlotMain(static_cast<int>(i)); });
        }
        while (finishedThreads_.load() < n) {
            if (interrupted.load()) stop_.store(true);
            if (bar_) DrawBar(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(bar_ ? 100 : 20));
        }
        for (std::thread& t : threads) t.join();
        if (bar_) DrawBar(true);
        return Summarise();
    }

private:
    static double Now()
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    void SlotMain(int index)
    {
        WorkerSetup setup = setup_;
        setup.index = index;
        WorkerProcess worker(setup);
        Slot& slot = *slots_[index];
        std::string error;
        if (!worker.Start(&error)) Fatal(exitBadPlugin, error);
        while (!stop_.load()) {
            const std::size_t j = next_.fetch_add(1);
            if (j >= jobs_.size()) break;
            slot.done = 0;
            slot.total = 0;
            slot.rows = 0;
            slot.height = 0;
            slot.megapixels = 0;
            slot.busy = true;
            Result r = Process(&worker, slot, jobs_[j]);
            slot.busy = false;
            Report(j, std::move(r));
        }
        finishedThreads_.fetch_add(1);
    }

    void Fatal(int code, const std::string& message)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fatalCode_ == 0) {
            fatalCode_ = code;
            fatalMessage_ = message;
        }
        stop_.store(true);
    }

    Result Fail(int code, const std::string& message)
    {
        Result r;
        r.code = code;
        r.message = message;
        return r;
    }

    Result Process(WorkerProcess* worker, Slot& slot, const Job& job)
    {
        const std::string& in = job.input;
        const std::string name = in == "-" ? "standard input" : in;
        Picture picture;
        std::string error;
        if (!OpenPicture(in, &picture, &error)) return Fail(exitBadPicture, "cannot read " + name + ": " + error);
        host::Rect rect = {0, 0, 0, 0};
        if (rect_) {
            if (s_.rectX + s_.rectW > picture.width || s_.rectY + s_.rectH > picture.height)
                return Fail(exitBadArguments, "rectangle " + std::to_string(s_.rectX) + "," + std::to_string(s_.rectY) +
                                                  "," + std::to_string(s_.rectW) + "," + std::to_string(s_.rectH) +
                                                  " does not fit in " + name + " (" + std::to_string(picture.width) +
                                                  " x " + std::to_string(picture.height) + ")");
            rect = {static_cast<std::int16_t>(s_.rectY), static_cast<std::int16_t>(s_.rectX),
                    static_cast<std::int16_t>(s_.rectY + s_.rectH), static_cast<std::int16_t>(s_.rectX + s_.rectW)};
        }
        if (picture.gray && !GrayColours()) {
            std::call_once(grayNote_, [this] {
                Print(stderr, "matteforger: note: gray pictures use only the red component of the colours (foreground " +
                                  HexColour(s_.foreground) + " acts as gray " + std::to_string(s_.foreground >> 16) +
                                  ", background " + HexColour(s_.background) + " as gray " +
                                  std::to_string(s_.background >> 16) + ")");
            });
        }

        if (!worker->Running() && !worker->Start(&error)) {
            Fatal(exitBadPlugin, "");
            return Fail(exitBadPlugin, error);
        }
        // The host's buffer, a separate output buffer unless the plug-in
        // filters in place, and for 16 bits the file's own samples.
        const std::uint64_t bytes = picture.Bytes();
        const bool inPlace = !s_.pluginGiven;
        const std::uint64_t outAt = inPlace ? 0 : bytes;
        const std::uint64_t originalAt = outAt + bytes;
        std::uint8_t* pixels = worker->Reserve(originalAt + (picture.bits == 16 ? bytes : 0), &error);
        if (pixels == nullptr) return Fail(exitBadPicture, "cannot filter " + name + ": " + error);
        auto* original = reinterpret_cast<std::uint16_t*>(pixels + originalAt);
        slot.height = picture.height;
        slot.megapixels = picture.width * static_cast<double>(picture.height) / 1e6;
        const bool read = ReadPixels(picture, pixels, original, &error, &slot.rows, &interrupted);
        if (interrupted.load()) return Fail(exitCancelled, "cancelled");
        if (!read) return Fail(exitBadPicture, "cannot read " + name + ": " + error);
        if (interrupted.load()) return Fail(exitCancelled, "cancelled");

        mfshared::Block* block = worker->Block();
        block->job = static_cast<std::uint32_t>(&job - jobs_.data());
        block->width = static_cast<std::uint32_t>(picture.width);
        block->height = static_cast<std::uint32_t>(picture.height);
        block->planes = static_cast<std::uint32_t>(picture.planes);
        block->bytesPerSample = static_cast<std::uint32_t>(picture.bits / 8);
        block->imageMode = picture.gray ? (picture.bits == 16 ? host::plugInModeGray16 : host::plugInModeGrayScale)
                                        : (picture.bits == 16 ? host::plugInModeRGB48 : host::plugInModeRGBColor);
        const std::uint32_t colours[2] = {s_.foreground, s_.background};
        std::uint16_t* targets[2] = {block->foreground, block->background};
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 3; ++k)
                targets[c][k] = static_cast<std::uint16_t>((colours[c] >> (16 - 8 * k) & 0xFF) * 257);
        block->rectTop = rect.top;
        block->rectLeft = rect.left;
        block->rectBottom = rect.bottom;
        block->rectRight = rect.right;
        block->inOffset = mfshared::headerBytes;
        block->outOffset = mfshared::headerBytes + outAt;

        const WorkerProcess::Answer answer = worker->Run(
            [&slot, block] {
                slot.total = block->progressTotal.load(std::memory_order_relaxed);
                slot.done = block->progressDone.load(std::memory_order_relaxed);
                return interrupted.load();
            },
            s_.timeout);
        const std::string code = answer.exitCode >= 0 ? " (worker exit code " + std::to_string(answer.exitCode) + ")" : "";
        switch (answer.outcome) {
            case WorkerProcess::Outcome::done: break;
            case WorkerProcess::Outcome::cannotStart:
                Fatal(exitBadPlugin, "");
                return Fail(exitBadPlugin, "cannot use plug-in " + s_.plugin + ": " + answer.message);
            case WorkerProcess::Outcome::crashed:
                return Fail(exitWorkerCrashed, name + ": " + answer.message + code);
            case WorkerProcess::Outcome::hung:
                return Fail(exitWorkerHung, name + ": " + answer.message);
            case WorkerProcess::Outcome::cancelled: return Fail(exitCancelled, "cancelled");
            case WorkerProcess::Outcome::failed:
                return Fail(exitBadPicture, "cannot filter " + name + ": the worker says: " + answer.message);
        }
        if (interrupted.load()) return Fail(exitCancelled, "cancelled");
        if (answer.result != 0) {
            const char* what = answer.result == -108   ? " (memFullErr)"
                               : answer.result == -128 ? " (userCanceledErr)"
                               : answer.result == -30100 ? " (filterBadParameters)"
                                                       : "";
            return Fail(exitPluginError, name + ": the plug-in reported error " + std::to_string(answer.result) + what);
        }

        void* result = pixels + outAt;
        if (picture.bits == 16) {
            SharedHostScale16().MergeBack(reinterpret_cast<const std::uint16_t*>(pixels + outAt), original, picture.SampleCount());
            result = original;
        }
        if (const int written = Save(picture, result, job, &error)) return Fail(written, error);
        Result r;
        r.megapixels = picture.width * static_cast<double>(picture.height) / 1e6;
        r.message = name + " -> " + (job.output == "-" ? "standard output" : job.output) + ": " + picture.Describe();
        if (!picture.note.empty()) r.message += " (" + picture.note + ")";
        return r;
    }

    bool GrayColours() const
    {
        auto gray = [](std::uint32_t c) { return (c >> 16 & 0xFF) == (c >> 8 & 0xFF) && (c >> 8 & 0xFF) == (c & 0xFF); };
        return gray(s_.foreground) && gray(s_.background);
    }

    // Into a file beside the output, renamed over it only when complete and
    // not cancelled: an existing output is replaced whole or not at all.
    int Save(const Picture& picture, void* pixels, const Job& job, std::string* error)
    {
        if (job.output == "-") {
            std::lock_guard<std::mutex> lock(mutex_);
            if (interrupted.load()) {
                *error = "cancelled";
                return exitCancelled;
            }
            if (!SavePixels(picture, pixels, "-", s_.format.empty() ? "png" : s_.format, error)) {
                *error = "cannot write standard output: " + *error;
                return exitCannotWrite;
            }
            return exitOk;
        }
        const std::string folder = FolderOf(job.output);
        if (!IsFolder(folder)) {
            *error = "cannot write " + job.output + ": no such folder " + folder;
            return exitCannotWrite;
        }
        if (IsFolder(job.output)) {
            *error = "cannot write " + job.output + ": it is a folder";
            return exitCannotWrite;
        }
        const std::string temp = folder + "/.matteforger-" + std::to_string(getpid()) + "-" +
                                 std::to_string(tempCounter_.fetch_add(1)) + "-" + BaseName(job.output);
        if (!SavePixels(picture, pixels, temp, "", error)) {
            unlink(temp.c_str());
            *error = "cannot write " + job.output + ": " + *error;
            return exitCannotWrite;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (interrupted.load()) {
            unlink(temp.c_str());
            *error = "cancelled";
            return exitCancelled;
        }
        if (std::rename(temp.c_str(), job.output.c_str()) != 0) {
            *error = "cannot write " + job.output + ": " + std::strerror(errno);
            unlink(temp.c_str());
            return exitCannotWrite;
        }
        return exitOk;
    }

    void Print(FILE* to, const std::string& line)
    {
        std::lock_guard<std::mutex> lock(printMutex_);
        if (bar_ && barShown_) std::fputs("\r\x1b[K", stderr);
        std::fprintf(to, "%s\n", line.c_str());
        std::fflush(to);
    }

    void Report(std::size_t j, Result r)
    {
        r.finished = true;
        if (r.code == exitOk) {
            if (!bar_ && !s_.quiet) Print(info_, r.message);
        } else if (r.code != exitCancelled) {
            Print(stderr, "matteforger: " + r.message);
            if (s_.failFast) stop_.store(true);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        megapixels_ += r.megapixels;
        results_[j] = std::move(r);
        ++finishedPictures_;
    }

    void DrawBar(bool last)
    {
        std::lock_guard<std::mutex> lock(printMutex_);
        double done;
        double mp;
        {
            std::lock_guard<std::mutex> l(mutex_);
            done = finishedPictures_;
            mp = megapixels_;
        }
        for (const auto& slot : slots_)
            if (slot && slot->busy.load()) {
                const double f = slot->Fraction();
                done += f;
                mp += f * slot->megapixels.load();
            }
        const double all = static_cast<double>(jobs_.size());
        const double fraction = all > 0 ? done / all : 1;
        const double elapsed = Now() - start_;
        const int width = 30, filled = static_cast<int>(fraction * width);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(width - filled), '.');
        char text[200];
        const double left = fraction > 0.001 ? elapsed / fraction - elapsed : 0;
        std::snprintf(text, sizeof text, "\r[%s] %zu/%zu pictures  %.1f MP/s  %d:%02d left\x1b[K", bar.c_str(),
                      static_cast<std::size_t>(done), jobs_.size(), elapsed > 0 ? mp / elapsed : 0.0,
                      static_cast<int>(left) / 60, static_cast<int>(left) % 60);
        std::fputs(text, stderr);
        if (last) std::fputc('\n', stderr);
        std::fflush(stderr);
        barShown_ = !last;
    }

    int Summarise()
    {
        const double elapsed = Now() - start_;
        if (fatalCode_ != 0 && !fatalMessage_.empty() && !interrupted.load())
            std::fprintf(stderr, "matteforger: %s\n", fatalMessage_.c_str());
        std::size_t written = 0, failed = 0;
        int first = exitOk;
        for (const Result& r : results_) {
            if (!r.finished) continue;
            if (r.code == exitOk) {
                ++written;
            } else if (r.code != exitCancelled) {
                ++failed;
                if (first == exitOk) first = r.code;
            }
        }
        const std::size_t notDone = jobs_.size() - written - failed;
        if (interrupted.load()) {
            std::fprintf(stderr, "matteforger: cancelled: %zu written, %zu failed, %zu not written\n", written, failed,
                         notDone);
            return exitCancelled;
        }
        if (!s_.quiet) {
            char text[240];
            std::snprintf(text, sizeof text, "%zu of %zu pictures written, %zu failed%s, %.2f s, %.1f MP/s", written,
                          jobs_.size(), failed,
                          notDone > 0 ? (", " + std::to_string(notDone) + " not tried").c_str() : "", elapsed,
                          elapsed > 0 ? megapixels_ / elapsed : 0.0);
            std::fprintf(info_, "%s\n", text);
        }
        if (first != exitOk) return first;
        return fatalCode_ != 0 ? fatalCode_ : exitOk;
    }

    const Settings& s_;
    std::vector<Job> jobs_;
    std::vector<Result> results_;
    WorkerSetup setup_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> finishedThreads_{0};
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> tempCounter_{0};
    std::mutex mutex_, printMutex_;
    std::once_flag grayNote_;
    std::size_t finishedPictures_ = 0;
    double megapixels_ = 0;
    int fatalCode_ = 0;
    std::string fatalMessage_;
    bool toTerminal_ = false, bar_ = false, barShown_ = false, rect_ = false;
    FILE* info_ = stdout;
    double start_ = 0;
};

// ---- Plug-in and worker -----------------------------------------------------------

int ChoosePlugin(Settings* s, WorkerSetup* setup)
{
    // The worker and the default plug-in sit beside the command: in the
    // prefix it is installed in, or the build tree laid out the same way.
    const std::filesystem::path self = OwnExecutable();
    if (self.empty()) {
        std::fprintf(stderr, "matteforger: cannot find its own executable (is /proc mounted?)\n");
        return exitInternal;
    }
    const std::filesystem::path prefix = PrefixAbove(self, commandLevels);
    if (!s->pluginGiven) s->plugin = DefaultPlugin(prefix).string();
    const std::string& path = s->plugin;
    if (IsFolder(path)) {
        std::fprintf(stderr, "matteforger: cannot use plug-in %s: it is a folder\n", path.c_str());
        return exitBadPlugin;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "matteforger: cannot use plug-in %s: %s\n", path.c_str(),
                     errno == ENOENT ? "no such file" : std::strerror(errno));
        return exitBadPlugin;
    }
    std::vector<std::uint8_t> head(4096);
    file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    std::string why;
    const PeMachine machine = ReadPeMachine(head.data(), static_cast<std::size_t>(file.gcount()), &why);
    if (machine == PeMachine::unknown) {
        std::fprintf(stderr, "matteforger: cannot use plug-in %s: %s\n", path.c_str(), why.c_str());
        return exitBadPlugin;
    }
    setup->machine = machine;
    setup->workerExe = WorkerExecutable(prefix, machine).string();
    if (access(setup->workerExe.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "matteforger: no %s worker for plug-in %s: %s is missing\n", MachineName(machine),
                     path.c_str(), setup->workerExe.c_str());
        return exitBadPlugin;
    }
    // The loader for the worker's kind, run directly so the worker is our own
    // child (signals and exit codes reach us), else whatever `wine` is.
    const char* loader = machine == PeMachine::x86 ? "/usr/lib/wine/wine" : "/usr/lib/wine/wine64";
    setup->wineLoader = access(loader, X_OK) == 0 ? loader : "wine";
    char* real = realpath(path.c_str(), nullptr);
    setup->plugin = real ? real : path;
    std::free(real);
    return exitOk;
}

// A folder of our own for the shared files: in memory when /dev/shm is there.
std::string MakeWorkFolder(std::string* error)
{
    std::vector<std::string> bases;
    if (const char* own = std::getenv("MATTEFORGER_SHM_DIR")) bases.push_back(own);
    bases.push_back("/dev/shm");
    if (const char* tmp = std::getenv("TMPDIR")) bases.push_back(tmp);
    bases.push_back("/tmp");
    for (const std::string& base : bases) {
        if (!IsFolder(base) || access(base.c_str(), W_OK) != 0) continue;
        std::string pattern = base + "/matteforger-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) return pattern;
    }
    *error = "cannot make a folder for shared memory in /dev/shm or the temporary folder";
    return "";
}

int MakeJobs(const Settings& s, std::vector<Job>* jobs)
{
    if (!s.output.empty()) {
        if (s.output != "-" && !CanSave(s.output))
            return Usage("cannot write " + s.output + ": no image saver for the suffix '" + Suffix(s.output) +
                         "' (use .png, .tif, .webp, .jpg, ...)");
        if (s.output != "-" && !IsFolder(FolderOf(s.output))) {
            std::fprintf(stderr, "matteforger: cannot write %s: no such folder %s\n", s.output.c_str(),
                         FolderOf(s.output).c_str());
            return exitCannotWrite;
        }
        jobs->push_back({s.inputs[0], s.output});
        return exitOk;
    }
    if (!IsFolder(s.outDir)) {
        std::fprintf(stderr, "matteforger: cannot write to %s: no such folder\n", s.outDir.c_str());
        return exitCannotWrite;
    }
    std::set<std::string> seen;
    for (const std::string& in : s.inputs) {
        std::string base = BaseName(in);
        const std::string suffix = Suffix(in);
        std::string stem = suffix.empty() ? base : base.substr(0, base.size() - suffix.size() - 1);
        const std::string format = s.format.empty() ? suffix : s.format;
        if (format.empty() || !CanSave("x." + format))
            return Usage("cannot write '" + (format.empty() ? base : format) +
                         "' files for " + in + "; choose an output format with --format");
        const std::string out = (s.outDir == "/" ? "" : s.outDir) + "/" + stem + "." + format;
        if (!seen.insert(out).second) return Usage("two inputs would both be written to " + out);
        jobs->push_back({in, out});
    }
    return exitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    if (VIPS_INIT(argv[0]) != 0) {
        std::fprintf(stderr, "matteforger: cannot start the image library: %s\n", vips_error_buffer());
        return exitInternal;
    }
    // The library's warnings name damage we report ourselves, once, as errors.
    g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {},
                      nullptr);
    Settings settings;
    bool done = false;
    if (const int code = Parse(argc, argv, &settings, &done)) return code;
    if (done) return exitOk;
    if (settings.jobs == 0) settings.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    std::vector<Job> jobs;
    if (const int code = MakeJobs(settings, &jobs)) return code;
    WorkerSetup setup;
    if (const int code = ChoosePlugin(&settings, &setup)) return code;

    // Quiet Wine unless told otherwise; no offer to install its browser or .NET.
    setenv("WINEDEBUG", "-all", 0);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 0);
    std::string error;
    setup.folder = MakeWorkFolder(&error);
    if (setup.folder.empty()) {
        std::fprintf(stderr, "matteforger: %s\n", error.c_str());
        return exitInternal;
    }
    // The worker opens the plug-in through a plain short name: Wine's
    // single-byte file functions then cope with any name and length.
    // (Its own name when that is plain and short, so a fault report names it.)
    std::string linkName = BaseName(setup.plugin);
    for (const char c : linkName)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') linkName.clear();
    if (linkName.empty() || linkName.size() > 64) linkName = "plugin.8bf";
    const std::string link = setup.folder + "/" + linkName;
    if (symlink(setup.plugin.c_str(), link.c_str()) == 0) setup.plugin = link;

    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    int code;
    {
        Batch batch(settings, std::move(jobs), setup);
        code = batch.Run();
    }
    unlink(link.c_str());
    rmdir(setup.folder.c_str());
    vips_shutdown();
    return code;
}
