// Host recognition from the executable's file name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "entry/HostIdentity.h"

namespace {

TEST(HostIdentity, NamesMatchExactlyAndCaseSensitively)
{
    struct Case {
        const char* name;
        HostKind kind;
    } cases[] = {
        {"Photoshp.exe", hostPhotoshop},  {"AfterFX.exe", hostAfterEffects},
        {"premiere.exe", hostPremiere},   {"Fireworks.exe", hostFireworks},
        {"photoshp.exe", hostOther},      {"Premiere.exe", hostOther},
        {"FIREWORKS.EXE", hostOther},     {"Photoshop.exe", hostOther},
        {"Fireworks.exe.bak", hostOther}, {"Fireworks.ex", hostOther},
        {"", hostOther},                  {"Photoshp.exe ", hostOther},
    };
    for (const Case& c : cases) EXPECT_EQ(IdentifyHost(c.name), c.kind) << '"' << c.name << '"';
}

TEST(HostIdentity, FileNameIsTheTextAfterTheLastBackslash)
{
    struct Case {
        const char* path;
        HostKind kind;
    } cases[] = {
        {"C:\\Program Files\\Any\\Photoshp.exe", hostPhotoshop},
        {"D:\\x\\premiere.exe\\AfterFX.exe", hostAfterEffects},
        {"Fireworks.exe", hostFireworks},  // no backslash: the whole path
        {"C:\\tools\\Fireworks.exe\\", hostOther},
        {"C:/forward/Photoshp.exe", hostOther},  // only backslashes separate
    };
    for (const Case& c : cases) EXPECT_EQ(IdentifyHost(FileNameOfPath(c.path)), c.kind) << c.path;
}

// What Windows leaves in the 256-character buffer: a path that fits, ended
// by a NUL; a cut path whose last character may or may not be a NUL; or
// nothing at all (length 0) with whatever the buffer held before.
TEST(HostIdentity, ModulePathBufferAsWindowsLeavesIt)
{
    const std::string dir = "C:\\Program Files\\";
    // A path of exactly `total` characters ending in `name`.
    auto pathOf = [&](std::size_t total, const std::string& name) {
        return dir + std::string(total - dir.size() - 1 - name.size(), 'd') + "\\" + name;
    };
    struct Case {
        const char* label;
        std::string written;  // the characters Windows wrote, without a NUL
        bool nul;             // whether a NUL follows them inside the buffer
        unsigned long length;
        HostKind kind;
    } cases[] = {
        {"short path", "C:\\apps\\Fireworks.exe", true, 21, hostFireworks},
        {"255 characters and the NUL", pathOf(255, "Fireworks.exe"), true, 255, hostFireworks},
        {"cut to 255, NUL in the last place", pathOf(256, "Fireworks.exe").substr(0, 255), true, 256,
         hostOther},
        {"cut to 256, no NUL", pathOf(256, "Fireworks.exe"), false, 256, hostOther},
        {"long path cut, name lost", pathOf(300, "premiere.exe").substr(0, 256), false, 256, hostOther},
        {"no path: length 0", "C:\\apps\\Fireworks.exe", true, 0, hostOther},
        {"no backslash at all", "premiere.exe", true, 12, hostPremiere},
        {"256 characters, no backslash, no NUL", std::string(244, 'x') + "AfterFX.exe" + "y", false, 256,
         hostOther},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_LE(c.written.size() + (c.nul ? 1 : 0), 256u);
        // NULs beyond the 256 characters, so a name that was not cut would
        // still be read whole and recognised.
        char buffer[256 + 8];
        std::memset(buffer, 'Z', 256);
        std::memset(buffer + 256, '\0', 8);
        std::memcpy(buffer, c.written.data(), c.written.size());
        if (c.nul) buffer[c.written.size()] = '\0';
        EXPECT_EQ(HostKindOfModulePath(buffer, 256, c.length), c.kind);
    }
}

// The cut keeps the first 255 characters: a name that ends exactly there
// is still recognised, one cut short is not.
TEST(HostIdentity, CutAt255KeepsANameThatEndsThere)
{
    std::string path = "C:\\" + std::string(255 - 3 - 1 - 11, 'd') + "\\AfterFX.exe";
    ASSERT_EQ(path.size(), 255u);
    char buffer[257];
    std::memcpy(buffer, path.data(), 255);
    buffer[255] = 'Q';  // as if Windows had left the last position alone
    buffer[256] = '\0';
    EXPECT_EQ(HostKindOfModulePath(buffer, 256, 256), hostAfterEffects);
    EXPECT_EQ(buffer[255], '\0');
}

}  // namespace
