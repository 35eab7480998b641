// On a screen, the host kit's owner window is a real window, and the record's
// platform data names it: the conformance filter checks it is one.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "hostkit/HostKit.h"
#include "hostkit/PluginWin32.h"

using namespace host;

TEST(OwnerWindow, TheRecordNamesAHiddenWindowOfTheHost)
{
    const HWND owner = hostkit::OwnerWindow();
    ASSERT_NE(owner, nullptr);
    EXPECT_TRUE(IsWindow(owner));
    EXPECT_FALSE(IsWindowVisible(owner));
    EXPECT_EQ(hostkit::OwnerWindow(), owner) << "one per thread";
    DWORD process = 0;
    GetWindowThreadProcessId(owner, &process);
    EXPECT_EQ(process, GetCurrentProcessId());

    hostkit::Plugin plugin;
    std::string error;
    ASSERT_TRUE(plugin.Load(MF_HOST_PLUGINS "/conformance.8bf", "PluginMain", &error)) << error;
    _putenv_s("MF_CONFORMANCE", "check");
    _putenv_s("MF_CONFORMANCE_OWNER", "1");
    hostkit::Image picture(14, 12, 3, 1);
    hostkit::HostOptions options;
    options.callParameters = false;
    options.parentWindow = owner;
    hostkit::Session session(plugin.Entry());
    session.Prepare(&picture, options);
    EXPECT_EQ(session.Run(), noErr);
    // And without one the filter says so: the check can fail.
    options.parentWindow = nullptr;
    session.Prepare(&picture, options);
    EXPECT_EQ(session.Run(), 999);
    _putenv_s("MF_CONFORMANCE_OWNER", "");
}
