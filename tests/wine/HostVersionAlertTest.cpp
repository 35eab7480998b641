// The warning a host without advanceState gets, on a virtual screen.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DialogWatch.h"
#include "PluginFixture.h"
#include "tests/common/Requests.h"
#include "ScreenCapture.h"

using namespace host;

namespace {

// Filled in by the watcher thread alone. The test reads it only after joining that thread, so the
// plain fields need no lock.
struct Seen {
    int boxes = 0;
    HWND owner = nullptr;
    std::string caption, text;
    bool warningIcon = false;
    std::vector<std::string> buttons;
    std::string screenshotError;
};

// Counts every dialog the host thread shows until it is done, reads the
// first, and dismisses each with its OK button.
void Watch(DWORD hostThread, const std::atomic<bool>* done, const char* screenshot, Seen* seen)
{
    // A dismissed box can still be listed on the next pass, because its click is only posted.
    // Remembering the handle keeps it from being counted and clicked twice.
    std::vector<HWND> known;
    while (!done->load()) {
        for (HWND box : dialogwatch::DialogsOf(hostThread)) {
            if (std::find(known.begin(), known.end(), box) != known.end()) continue;
            known.push_back(box);
            // Later boxes still raise the count, but the details stay those of the first.
            if (++seen->boxes == 1) {
                seen->owner = GetWindow(box, GW_OWNER);
                seen->caption = dialogwatch::TextOf(box);
                for (HWND child : dialogwatch::ChildrenOf(box)) {
                    const std::string cls = dialogwatch::ClassOf(child);
                    // The static control's type is a value in the low style bits, not a flag, so
                    // it is masked out before being compared with SS_ICON.
                    const LONG style = GetWindowLongA(child, GWL_STYLE);
                    if (cls == "Button" && IsWindowVisible(child)) {
                        seen->buttons.push_back(dialogwatch::TextOf(child));
                    } else if (cls == "Static" && (style & SS_TYPEMASK) == SS_ICON) {
                        // LoadIcon with a null instance returns the shared system icon, so
                        // comparing handles is enough to recognise the warning sign.
                        const auto icon = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
                        seen->warningIcon = icon != nullptr && icon == LoadIcon(nullptr, IDI_WARNING);
                    } else if (cls == "Static") {
                        seen->text = dialogwatch::TextOf(child);
                    }
                }
                // The capture has to come before the click below, while the box is still up; the
                // pause gives it time to paint.
                if (screenshot) {
                    dialogwatch::Pause(300);
                    SaveScreenPng(std::string(MF_SCREENSHOT_DIR "/") + screenshot, &seen->screenshotError);
                }
            }
            // Posting returns at once, so the watcher never waits on the thread that runs the box.
            // A dialog without an OK child gets the equivalent command directly.
            HWND ok = GetDlgItem(box, IDOK);
            if (ok) PostMessageA(ok, BM_CLICK, 0, 0);
            else PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
        dialogwatch::Pause(20);
    }
}

TEST(HostVersionAlert, StartWithoutAdvanceStateWarnsOnceAndCancels)
{
    struct Case {
        const char* label;
        bool withAdvanceState;
        int boxes;
        int16 result;
        const char* screenshot;
    } cases[] = {
        {"a host without advanceState", false, 1, userCanceledErr, "host-version-alert.png"},
        {"a host with advanceState", true, 0, noErr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        hostkit::Image image = GradientImage(25, 10, 4, 1);
        hostkit::Session session(ThePlugin().Entry());
        hostkit::HostOptions options;
        options.withAdvanceState = c.withAdvanceState;
        session.Prepare(&image, options);
        // The rectangles start non-empty, so finding them cleared afterwards proves that the call
        // did it.
        session.Record().inRect = session.Record().outRect = session.Record().maskRect = {1, 1, 5, 5};

        Seen seen;
        std::atomic<bool> done{false};
        // The watcher must be running before the call: a modal box holds this thread inside Call
        // until someone clicks OK. The thread id is taken here, on the thread that will show the
        // box.
        std::thread watcher(Watch, GetCurrentThreadId(), &done, c.screenshot, &seen);
        const int16 result = session.Call(filterSelectorStart);
        // Anything shown later in the same call would have kept it waiting,
        // so a look after the return sees every box there was.
        dialogwatch::Pause(200);
        done = true;
        watcher.join();

        EXPECT_EQ(result, c.result);
        EXPECT_EQ(seen.boxes, c.boxes);
        // The remaining checks describe the refusal, so the row that expects 0 boxes and noErr
        // stops here.
        if (c.boxes == 0) continue;
        EXPECT_EQ(session.Log().advanceCalls, 0);
        EXPECT_TRUE(requests::IsCleared(session.Record().inRect));
        EXPECT_TRUE(requests::IsCleared(session.Record().outRect));
        EXPECT_TRUE(requests::IsCleared(session.Record().maskRect));
        EXPECT_EQ(seen.owner, nullptr) << "the message box has no owner";
        EXPECT_EQ(seen.caption, "Error") << "the default caption";
        EXPECT_TRUE(seen.warningIcon);
        EXPECT_EQ(seen.buttons, std::vector<std::string>{"OK"});
        EXPECT_EQ(seen.text, "Matteforger needs a host that supports filter interface version 3.0 or later.");
        EXPECT_NE(seen.text.find("3.0"), std::string::npos);
        EXPECT_EQ(seen.screenshotError, "");
    }
}

}  // namespace
