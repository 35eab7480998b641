// Seeing the plug-in's dialogs from a second thread while the host thread
// sits in their modal loop: find them (class #32770), read them, post to them.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace dialogwatch {

inline std::string ClassOf(HWND w)
{
    char name[64] = {};
    GetClassNameA(w, name, sizeof name);
    return name;
}

inline std::string TextOf(HWND w)
{
    char text[1024] = {};
    GetWindowTextA(w, text, sizeof text);
    return text;
}

struct ThreadDialogs {
    DWORD thread;
    std::vector<HWND> found;
};

inline BOOL CALLBACK CollectDialog(HWND w, LPARAM p)
{
    auto* d = reinterpret_cast<ThreadDialogs*>(p);
    if (GetWindowThreadProcessId(w, nullptr) == d->thread && ClassOf(w) == "#32770" && IsWindowVisible(w))
        d->found.push_back(w);
    return TRUE;
}

// The visible dialogs of one thread.
inline std::vector<HWND> DialogsOf(DWORD thread)
{
    ThreadDialogs d{thread, {}};
    EnumWindows(CollectDialog, reinterpret_cast<LPARAM>(&d));
    return d.found;
}

inline void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The first dialog of `thread` to show, or null after `ms`.
inline HWND WaitForDialog(DWORD thread, int ms = 10000)
{
    for (int waited = 0; waited < ms; waited += 10) {
        const std::vector<HWND> found = DialogsOf(thread);
        if (!found.empty()) return found.front();
        Pause(10);
    }
    return nullptr;
}

inline bool WaitGone(HWND w, int ms = 5000)
{
    for (int waited = 0; waited < ms; waited += 10) {
        if (!IsWindow(w)) return true;
        Pause(10);
    }
    return !IsWindow(w);
}

inline std::vector<HWND> ChildrenOf(HWND parent)
{
    std::vector<HWND> children;
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
    return children;
}

// A click where the user would make it: real mouse input at a screen point.
inline void ClickAt(POINT p)
{
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    INPUT in[3] = {};
    for (INPUT& i : in) {
        i.type = INPUT_MOUSE;
        i.mi.dx = (p.x * 65536 + w / 2) / w;
        i.mi.dy = (p.y * 65536 + h / 2) / h;
    }
    in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
    in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
    SendInput(3, in, sizeof(INPUT));
}

inline void PostKey(HWND w, WPARAM key)
{
    PostMessageA(w, WM_KEYDOWN, key, 1);
    PostMessageA(w, WM_KEYUP, key, 0xC0000001);
}

// A top-level window standing in for the host's main window. Its window
// procedure counts WM_ENTERIDLE, which a modal dialog sends to its owner
// whenever its queue runs empty: after two more idles than before, whatever
// was posted to the dialog has been handled.
class HostWindow {
public:
    HostWindow(int x, int y, int width, int height)
    {
        static ATOM atom = Register();
        (void)atom;
        hwnd_ = CreateWindowExA(0, "MatteforgerTestHost", "Test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y, width,
                                height, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        UpdateWindow(hwnd_);
        Pump();
    }
    ~HostWindow() { DestroyWindow(hwnd_); }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    int Idles() const { return idles_.load(); }

    // The client area, in screen coordinates.
    RECT Client() const
    {
        RECT client;
        GetClientRect(hwnd_, &client);
        POINT origin = {0, 0};
        ClientToScreen(hwnd_, &origin);
        OffsetRect(&client, origin.x, origin.y);
        return client;
    }

    // Moves and sizes the window so that its client area is `want`, from
    // the frame and title bar this Wine draws (Wine 8's title bar is 19
    // pixels high, Wine 10's 26). False if it did not land there.
    bool PlaceClient(const RECT& want)
    {
        RECT window;
        GetWindowRect(hwnd_, &window);
        const RECT client = Client();
        const int width = want.right - want.left + (window.right - window.left) - (client.right - client.left);
        const int height = want.bottom - want.top + (window.bottom - window.top) - (client.bottom - client.top);
        SetWindowPos(hwnd_, nullptr, want.left - (client.left - window.left), want.top - (client.top - window.top),
                     width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        Pump();
        const RECT now = Client();
        return EqualRect(&want, &now) != FALSE;
    }

    // From the watching thread: returns once `dialog` has handled what was
    // posted to it before (false if it stopped idling, e.g. it closed).
    bool Settle(HWND dialog, int ms = 5000)
    {
        for (int round = 0; round < 2; ++round) {
            const int before = idles_.load();
            PostMessageA(dialog, WM_NULL, 0, 0);
            int waited = 0;
            while (idles_.load() == before) {
                if (waited >= ms || !IsWindow(dialog)) return false;
                Pause(5);
                waited += 5;
            }
        }
        return true;
    }

    static void Pump()
    {
        MSG m;
        for (int i = 0; i < 20; ++i) {
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
            Sleep(5);
        }
    }

private:
    static ATOM Register()
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.lpszClassName = "MatteforgerTestHost";
        return RegisterClassA(&wc);
    }
    static LRESULT CALLBACK Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
    {
        if (msg == WM_ENTERIDLE) {
            if (auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrA(w, GWLP_USERDATA))) ++self->idles_;
            return 0;
        }
        return DefWindowProcA(w, msg, wp, lp);
    }

    HWND hwnd_ = nullptr;
    std::atomic<int> idles_{0};
};

}  // namespace dialogwatch

namespace dialogwatch {

// While alive, closes every dialog the given thread shows: for tests that
// make the plug-in show one but are about something else.
class DialogCloser {
public:
    explicit DialogCloser(DWORD thread = GetCurrentThreadId())
        : worker_([this, thread] {
              while (!stop_.load()) {
                  for (HWND box : DialogsOf(thread)) PostMessageA(box, WM_CLOSE, 0, 0);
                  Pause(20);
              }
          })
    {
    }
    ~DialogCloser()
    {
        stop_ = true;
        worker_.join();
    }
    DialogCloser(const DialogCloser&) = delete;
    DialogCloser& operator=(const DialogCloser&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

}  // namespace dialogwatch
