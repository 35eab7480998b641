// Host recognition from the executable's file name.
#include <gtest/gtest.h>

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

TEST(HostIdentity, PathCutAt255CharactersGivesOther)
{
    // The DLL entry point cuts long paths to 255 characters; the name at the
    // end is then lost.
    std::string path = "C:\\" + std::string(250, 'd') + "\\Photoshp.exe";
    path.resize(255);
    EXPECT_EQ(IdentifyHost(FileNameOfPath(path.c_str())), hostOther);
}

}  // namespace
