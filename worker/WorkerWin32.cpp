// mfworker: the Windows side of the Linux front ends. Run under Wine, it
// loads one filter plug-in once and filters picture after picture in the
// file it shares with the front end. Commands arrive on standard input and
// answers leave on the original standard output, one line each, as
// worker/Protocol.h lays down; the job itself is in the shared file's first
// page (worker/SharedBlock.h).
//
// Standard input ending while the plug-in loads or a job runs means the
// front end has gone (killed, perhaps): the worker ends at once rather
// than live on with the picture's memory.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "hostkit/HostKit.h"
#include "hostkit/PluginWin32.h"
#include "worker/Protocol.h"
#include "worker/SharedBlock.h"

using namespace host;

namespace {

// descriptorParameters' playInfo: whether the filter may show its dialog.
constexpr int16 playWithDialog = 1;
constexpr int16 playWithoutDialog = 0;

HANDLE answers = INVALID_HANDLE_VALUE;

void Answer(const mfprotocol::Reply& reply)
{
    const std::string text = mfprotocol::Line(reply);
    DWORD written = 0;
    WriteFile(answers, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

[[noreturn]] void Quit(int code, const std::string& reason)
{
    Answer(mfprotocol::Fail{code, reason});
    ExitProcess(static_cast<UINT>(code));
}

std::string ModuleOf(const void* address)
{
    HMODULE module = nullptr;
    char name[MAX_PATH] = "?";
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(address), &module) &&
        GetModuleFileNameA(module, name, sizeof name) > 0) {
        const char* base = std::strrchr(name, '\\');
        return base ? base + 1 : name;
    }
    return name;
}

LONG WINAPI OnUnhandled(EXCEPTION_POINTERS* info)
{
    char address[32];
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    std::snprintf(address, sizeof address, "%p", r->ExceptionAddress);
    Answer(mfprotocol::Fault{static_cast<std::uint32_t>(r->ExceptionCode), address, ModuleOf(r->ExceptionAddress)});
    TerminateProcess(GetCurrentProcess(), mfprotocol::exitFault);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The shared file, mapped whole; mapped again when the front end changes its
// size. It is opened once and held: its name may be the starting front end's
// descriptor in /proc, which is gone once a later call has taken this worker.
class SharedFile {
public:
    explicit SharedFile(std::string path) : path_(std::move(path)) {}
    ~SharedFile()
    {
        Unmap();
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    }

    bool Map(std::uint64_t bytes, std::string* error)
    {
        if (view_ != nullptr && bytes == bytes_) return true;
        Unmap();
        if (bytes > static_cast<std::uint64_t>(SIZE_MAX)) {
            *error = "picture too large for this worker's address space";
            return false;
        }
        if (file_ == INVALID_HANDLE_VALUE)
            file_ = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file_ == INVALID_HANDLE_VALUE) return Failed("cannot open the shared file", error);
        mapping_ = CreateFileMappingA(file_, nullptr, PAGE_READWRITE, static_cast<DWORD>(bytes >> 32),
                                      static_cast<DWORD>(bytes), nullptr);
        if (mapping_ == nullptr) return Failed("cannot map the shared file", error);
        view_ = static_cast<std::uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(bytes)));
        if (view_ == nullptr) return Failed("no room in this worker's address space for the picture", error);
        bytes_ = bytes;
        return true;
    }

    std::uint8_t* View() const { return view_; }
    std::uint64_t Bytes() const { return bytes_; }

private:
    bool Failed(const char* what, std::string* error)
    {
        *error = std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
        Unmap();
        return false;
    }
    void Unmap()
    {
        if (view_ != nullptr) UnmapViewOfFile(view_);
        if (mapping_ != nullptr) CloseHandle(mapping_);
        view_ = nullptr;
        mapping_ = nullptr;
        bytes_ = 0;
    }

    std::string path_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    HANDLE mapping_ = nullptr;
    std::uint8_t* view_ = nullptr;
    std::uint64_t bytes_ = 0;
};

// The commands, read on a thread of their own so that the end of standard
// input is seen even while the main thread is inside the plug-in.
class Commands {
public:
    Commands()
    {
        InitializeCriticalSection(&lock_);
        InitializeConditionVariable(&arrived_);
    }

    void StartReading() { CloseHandle(CreateThread(nullptr, 0, Read, this, 0, nullptr)); }

    // The next line; false at the end of input.
    bool Next(std::string* line)
    {
        EnterCriticalSection(&lock_);
        waiting_ = true;
        while (lines_.empty() && !ended_) SleepConditionVariableCS(&arrived_, &lock_, INFINITE);
        waiting_ = false;
        const bool got = !lines_.empty();
        if (got) {
            *line = lines_.front();
            lines_.pop_front();
        }
        LeaveCriticalSection(&lock_);
        return got;
    }

private:
    static DWORD WINAPI Read(void* self)
    {
        auto* c = static_cast<Commands*>(self);
        static char text[65536];
        std::string line;
        bool tooLong = false;
        while (std::fgets(text, sizeof text, stdin) != nullptr) {
            // A line longer than any command is kept short: it parses as none.
            if (!tooLong) line += text;
            if (!tooLong && line.size() > mfprotocol::maxLineBytes) {
                line = "(too long)";
                tooLong = true;
            }
            if (std::strchr(text, '\n') == nullptr) continue;
            EnterCriticalSection(&c->lock_);
            c->lines_.push_back(std::move(line));
            LeaveCriticalSection(&c->lock_);
            WakeConditionVariable(&c->arrived_);
            line.clear();
            tooLong = false;
        }
        EnterCriticalSection(&c->lock_);
        c->ended_ = true;
        // Not waiting for a command: loading the plug-in or running a job
        // for a front end that is no longer there.
        if (!c->waiting_) TerminateProcess(GetCurrentProcess(), mfprotocol::exitOrphaned);
        LeaveCriticalSection(&c->lock_);
        WakeConditionVariable(&c->arrived_);
        return 0;
    }

    CRITICAL_SECTION lock_;
    CONDITION_VARIABLE arrived_;
    std::deque<std::string> lines_;
    bool ended_ = false, waiting_ = false;
};

// One job: the record around the pixels where they lie; progress and cancel
// are plain reads and writes of the shared block.
mfprotocol::Reply RunJob(std::unique_ptr<hostkit::Session>* current, PluginMainProc entry, SharedFile* shared,
                         const mfprotocol::Run& run, bool* parametersRan)
{
    const std::uint64_t bytes = run.bytes;
    std::string error;
    if (bytes < mfshared::headerBytes) return mfprotocol::Error{"the shared file is shorter than its first page"};
    if (!shared->Map(bytes, &error)) return mfprotocol::Error{error};
    auto* block = reinterpret_cast<mfshared::Block*>(shared->View());
    if (block->magic != mfshared::blockMagic || block->version != static_cast<std::uint32_t>(mfprotocol::version))
        return mfprotocol::Error{"the shared block is not one this worker knows"};
    const std::uint64_t pixelBytes =
        std::uint64_t{block->width} * block->height * block->planes * block->bytesPerSample;
    if (block->inOffset + pixelBytes > bytes || block->outOffset + pixelBytes > bytes || block->width > 32767 ||
        block->height > 32767 || block->planes == 0 || block->planes > 4 ||
        (block->bytesPerSample != 1 && block->bytesPerSample != 2) ||
        (block->maskOffset != 0 && (block->maskOffset < mfshared::headerBytes ||
                                    block->maskOffset + std::uint64_t{block->width} * block->height > bytes)))
        return mfprotocol::Error{"the job does not fit its shared block"};

    hostkit::PixelView view;
    view.width = static_cast<int>(block->width);
    view.height = static_cast<int>(block->height);
    view.planes = static_cast<int>(block->planes);
    view.bytesPerSample = static_cast<int>(block->bytesPerSample);
    view.in = shared->View() + block->inOffset;
    view.out = shared->View() + block->outOffset;
    if (view.out != view.in) std::memcpy(view.out, view.in, static_cast<std::size_t>(pixelBytes));

    hostkit::HostOptions options;
    options.imageMode = static_cast<int16>(block->imageMode);
    options.foreground = {block->foreground[0], block->foreground[1], block->foreground[2]};
    options.background = {block->background[0], block->background[1], block->background[2]};
    options.filterRect = {block->rectTop, block->rectLeft, block->rectBottom, block->rectRight};
    options.logCalls = false;
    // The selection reaches the filter as its mask (haveMask); the front end
    // merges the result with it, as GIMP's own filters are merged.
    if (block->maskOffset != 0) options.selection = shared->View() + block->maskOffset;
    options.blendSelection = false;
    // The plug-in's dialogs get an owner, as in a host with a window.
    options.parentWindow = hostkit::OwnerWindow();
    options.onProgress = [block](int32 done, int32 total) {
        block->progressTotal.store(total, std::memory_order_relaxed);
        block->progressDone.store(done, std::memory_order_relaxed);
    };
    options.onAbort = [block]() { return block->cancel.load(std::memory_order_relaxed) != 0; };
    // Parameters once per session, as a host calls it when the filter is
    // chosen, not before every picture. Chosen afresh (a new call of the
    // front end's, say), the filter starts a session of its own: its data
    // slot and parameters empty, so nothing of an earlier call's choice
    // carries over.
    if (run.parameters) {
        current->reset();
        *current = std::make_unique<hostkit::Session>(entry);
        *parametersRan = false;
    }
    hostkit::Session* session = current->get();
    options.callParameters = !*parametersRan;
    if (run.haveSettings) session->Suites().PlayDescriptor(run.settings, run.dialog);
    session->Prepare(view, options);
    // Scripting-aware filters read this before they open a dialog; the host
    // kit's default, with nothing to replay, is a dialog.
    if (auto* d = static_cast<PIDescriptorParameters*>(session->Record().descriptorParameters))
        d->playInfo = run.dialog ? playWithDialog : playWithoutDialog;
    const int16 result = session->Run();
    if (options.callParameters) *parametersRan = true;
    block->result = result;

    // What the filter left, before its done.
    const std::vector<std::uint8_t> written = session->Suites().WrittenDescriptor();
    if (result == noErr && !written.empty() && written.size() <= mfprotocol::maxSettingsBytes)
        Answer(mfprotocol::Wrote{written});
    const std::string words = session->Suites().ReportedError(result);
    if (!words.empty()) Answer(mfprotocol::Said{words});
    for (const std::string& what : session->Suites().Missing()) Answer(mfprotocol::Lacked{what});
    return mfprotocol::Done{result};
}

}  // namespace

int main(int argc, char** argv)
{
    // Answers go to the standard output we were started with; whatever the
    // plug-in prints goes to standard error instead, out of the protocol.
    // (A handle of our own: the C runtime closes its descriptor's handle below.)
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(), &answers, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    _dup2(_fileno(stderr), _fileno(stdout));
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(OnUnhandled);

    static Commands commands;
    commands.StartReading();
    if (argc != 3 && argc != 4) Quit(mfprotocol::exitBadArguments, "usage: mfworker PLUGIN SHARED-FILE [ENTRY-POINT]");
    hostkit::Plugin plugin;
    std::string error;
    if (!plugin.Load(argv[1], argc == 4 ? argv[3] : mfprotocol::defaultEntryPoint, &error))
        Quit(plugin.Problem() == hostkit::LoadProblem::noEntryPoint ? mfprotocol::exitNoEntryPoint
                                                                     : mfprotocol::exitCannotLoad,
             error);
    SharedFile shared(argv[2]);
    // One session from one choice of the filter to the next: the plug-in's
    // data slot and parameters carry from one picture to the next, as in a host.
    auto session = std::make_unique<hostkit::Session>(plugin.Entry());
    Answer(mfprotocol::Ready{mfprotocol::version});

    bool parametersRan = false;
    std::string line;
    while (commands.Next(&line)) {
        const std::optional<mfprotocol::Command> command = mfprotocol::ParseCommand(line);
        if (!command) {
            Answer(mfprotocol::Error{"unknown command"});
        } else if (const auto* run = std::get_if<mfprotocol::Run>(&*command)) {
            Answer(RunJob(&session, plugin.Entry(), &shared, *run, &parametersRan));
        } else if (std::holds_alternative<mfprotocol::About>(*command)) {
            // The plug-in's own About box, on the desktop: a Linux front end
            // has no window of ours to put it over.
            Answer(mfprotocol::Done{session->CallAbout(nullptr)});
        } else {
            break;  // quit
        }
    }
    return mfprotocol::exitDone;
}
