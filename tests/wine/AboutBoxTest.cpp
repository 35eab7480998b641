// The real About box on a virtual screen: where it opens over a real host
// window, what it says, and what closes it.
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "DialogWatch.h"
#include "PluginFixture.h"
#include "ScreenCapture.h"

using namespace host;
using dialogwatch::HostWindow;

namespace {

const char aboutText[] =
    "Matteforger\n\n1.0.1\n\nCopyright (C) 2026 Matteforger developers\n\nConvert Transparency to Mask";

enum class Close { clickOnText, clickBeside, wmClose };

struct HostPlace {  // the host window's client area: the box is placed over it
    int x, y, width, height;
};

struct Case {
    const char* label;
    bool withHost;          // a host window, named in the platform data
    bool withPlatformData;  // without: the AboutRecord carries none
    HostPlace place;
    POINT at;               // where the box opens on the 1024x768 virtual screen
    Close close;
    const char* screenshot; // file name, or null
};

// What the watching thread saw of the box.
struct Seen {
    bool found = false;
    HWND owner = nullptr;
    RECT rect = {};
    LONG style = 0;
    std::string controlClass, text;
    bool japaneseGlyphs = false;  // the dialog's font can draw its own face name
    LONG controlStyle = 0;
    int controls = 0;
    bool openAfterEnter = false, openAfterEscape = false;
    bool closed = false;
    std::string screenshotError;
};

void Watch(DWORD hostThread, HostWindow* host, const Case& c, Seen* seen)
{
    HWND box = dialogwatch::WaitForDialog(hostThread);
    if (box == nullptr) return;
    seen->found = true;
    seen->owner = GetWindow(box, GW_OWNER);
    GetWindowRect(box, &seen->rect);
    seen->style = GetWindowLongA(box, GWL_STYLE);

    seen->controls = static_cast<int>(dialogwatch::ChildrenOf(box).size());
    HWND control = GetDlgItem(box, 1001);
    if (control) {
        seen->controlClass = dialogwatch::ClassOf(control);
        seen->text = dialogwatch::TextOf(control);
        seen->controlStyle = GetWindowLongA(control, GWL_STYLE);
    }

    if (HFONT font = reinterpret_cast<HFONT>(SendMessageA(box, WM_GETFONT, 0, 0))) {
        HDC dc = GetDC(nullptr);
        HGDIOBJ old = SelectObject(dc, font);
        // The template's face name, in the font the dialog got for it.
        const wchar_t faceName[] = L"\xFF2D\xFF33 \xFF30\x30B4\x30B7\x30C3\x30AF";
        WORD glyphs[8] = {};
        seen->japaneseGlyphs = GetGlyphIndicesW(dc, faceName, 8, glyphs, GGI_MARK_NONEXISTING_GLYPHS) == 8;
        for (WORD g : glyphs) seen->japaneseGlyphs = seen->japaneseGlyphs && g != 0xFFFF;
        SelectObject(dc, old);
        ReleaseDC(nullptr, dc);
    }

    if (c.screenshot) {
        dialogwatch::Pause(300);  // let the frame and text be drawn
        if (!SaveScreenPng(std::string(MF_SCREENSHOT_DIR "/") + c.screenshot, &seen->screenshotError) &&
            seen->screenshotError.empty())
            seen->screenshotError = "failed";
    }

    // Enter and Escape go through the modal loop's dialog keys: IDOK and
    // IDCANCEL. Only a dialog with an owner reports its idle moments.
    if (host) {
        dialogwatch::PostKey(box, VK_RETURN);
        seen->openAfterEnter = host->Settle(box) && IsWindowVisible(box);
        dialogwatch::PostKey(box, VK_ESCAPE);
        seen->openAfterEscape = host->Settle(box) && IsWindowVisible(box);
    }

    RECT where;
    switch (c.close) {
        case Close::clickOnText:
            GetWindowRect(control, &where);
            dialogwatch::ClickAt({(where.left + where.right) / 2, (where.top + where.bottom) / 2});
            break;
        case Close::clickBeside: {
            POINT corner = {2, 2};  // client area, outside the text control
            ClientToScreen(box, &corner);
            dialogwatch::ClickAt(corner);
            break;
        }
        case Close::wmClose:
            PostMessageA(box, WM_CLOSE, 0, 0);
            break;
    }
    seen->closed = dialogwatch::WaitGone(box);
    if (!seen->closed) PostMessageA(box, WM_CLOSE, 0, 0);  // do not leave the host thread stuck
}

TEST(AboutBox, OpensOverTheHostSaysItsTextAndClosesOnAClick)
{
    const Case cases[] = {
        {"over a host window, closed by a click on the text",
         true,
         true,
         {104, 73, 792, 573},
         {343, 207},
         Close::clickOnText,
         "about-box.png"},
        {"near the bottom-right corner: pulled back to the screen edges",
         true,
         true,
         {794, 603, 412, 303},
         {734, 599},
         Close::clickBeside,
         "about-box-at-screen-edge.png"},
        {"over a host window, closed by WM_CLOSE",
         true,
         true,
         {204, 143, 492, 373},
         {293, 211},
         Close::wmClose,
         nullptr},
        {"platform data without a window: over the desktop", false, true, {}, {355, 199}, Close::clickOnText, nullptr},
        {"no platform data at all: over the desktop", false, false, {}, {355, 199}, Close::clickBeside, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<HostWindow> host;
        if (c.withHost) {
            // Whatever frame and title bar this Wine draws, the client area
            // is where the case says.
            host.reset(new HostWindow(c.place.x, c.place.y, c.place.width, c.place.height));
            const RECT client = {c.place.x, c.place.y, c.place.x + c.place.width, c.place.y + c.place.height};
            ASSERT_TRUE(host->PlaceClient(client)) << "the host's client area did not land where asked";
        }
        hostkit::Session session(ThePlugin().Entry());

        Seen seen;
        std::thread watcher(Watch, GetCurrentThreadId(), host.get(), std::cref(c), &seen);
        const int16 result = session.CallAbout(host ? host->hwnd() : nullptr, c.withPlatformData);
        watcher.join();

        EXPECT_EQ(result, noErr);
        EXPECT_EQ(session.DataSlot(), 0) << "the About call leaves the data slot alone";
        ASSERT_TRUE(seen.found) << "no About box appeared";
        EXPECT_EQ(seen.owner, host ? host->hwnd() : nullptr);
        EXPECT_EQ(seen.style & (WS_CAPTION | WS_SYSMENU), 0) << "no title bar, no system menu";
        EXPECT_EQ(seen.rect.left, c.at.x);
        EXPECT_EQ(seen.rect.top, c.at.y);
        // The template's 162 x 100 dialog units in the dialog's font.
        EXPECT_EQ(seen.rect.right - seen.rect.left, 290) << "size as the template makes it";
        EXPECT_EQ(seen.rect.bottom - seen.rect.top, 169);
        EXPECT_EQ(seen.controls, 1);
        EXPECT_EQ(seen.controlClass, "Static");
        EXPECT_EQ(seen.controlStyle & SS_NOTIFY, 0);
        EXPECT_EQ(seen.text, aboutText);
        EXPECT_TRUE(seen.japaneseGlyphs) << "the dialog's font has no Japanese glyphs";
        if (host) {
            EXPECT_TRUE(seen.openAfterEnter) << "Enter closed the box";
            EXPECT_TRUE(seen.openAfterEscape) << "Escape closed the box";
        }
        EXPECT_TRUE(seen.closed) << "the box did not close";
        EXPECT_EQ(seen.screenshotError, "");
    }
}

TEST(AboutBox, ScreenMetricsAreTheVirtualScreens)
{
    // The positions above assume the screen display-run makes.
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
    EXPECT_EQ(GetSystemMetrics(SM_CXSIZE), 18);
}

}  // namespace
