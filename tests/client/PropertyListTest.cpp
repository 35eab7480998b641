// Filter names read from the built plug-ins' and the stand-ins' property
// lists on Linux, and files that have none or a damaged one.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "client/PropertyList.h"

using namespace matteforger;

namespace {

std::vector<std::uint8_t> Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where `text` first appears in `bytes`.
std::size_t Find(const std::vector<std::uint8_t>& bytes, const std::string& text)
{
    const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    return at == bytes.end() ? std::string::npos : static_cast<std::size_t>(at - bytes.begin());
}

TEST(PropertyList, NamesAndCategoriesOfBuiltPlugins)
{
    const struct {
        const char* file;
        const char* category;
        const char* name;
    } cases[] = {
        {MF_PLUGIN32, MF_CATEGORY, MF_NAME},
        {MF_PLUGIN64, MF_CATEGORY, MF_NAME},
        {MF_TEST_PLUGIN64, "Stand-ins", "Test Filter"},
        {MF_NOENTRY32, "Stand-ins", "No Entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        FilterNames names;
        std::string why;
        ASSERT_TRUE(ReadFilterNamesFrom(c.file, &names, &why)) << why;
        EXPECT_EQ(names.category, c.category);
        EXPECT_EQ(names.name, c.name);
    }
}

TEST(PropertyList, FilesWithoutAUsableListSayWhy)
{
    const std::vector<std::uint8_t> plugin = Bytes(MF_PLUGIN64);
    ASSERT_GT(plugin.size(), 4096u);
    std::vector<std::uint8_t> noType = plugin, noName = plugin, cut(plugin.begin(), plugin.begin() + 1024);
    // The type's name is stored as UTF-16 "PIPL"; the name property's key
    // reversed ("eman"), as a little-endian four-character code.
    const std::size_t type = Find(noType, std::string("P\0I\0P\0L\0", 8));
    ASSERT_NE(type, std::string::npos);
    noType[type] = 'Q';
    const std::size_t key = Find(noName, "eman");
    ASSERT_NE(key, std::string::npos);
    noName[key] = 'x';
    const struct {
        const char* label;
        std::vector<std::uint8_t> bytes;
        const char* why;
    } cases[] = {
        {"not a module", {'h', 'e', 'l', 'l', 'o'}, "not a Windows module"},
        {"no PIPL type", noType, "it has no property list (PIPL resource)"},
        {"no name property", noName, "its property list names no filter"},
        {"cut short", cut, "its resources lie outside the file"},
        {"the worker: no resources", Bytes(MF_WORKER64), "it has no resources, so no property list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FilterNames names;
        std::string why;
        EXPECT_FALSE(ReadFilterNames(c.bytes, &names, &why));
        EXPECT_EQ(why, c.why);
    }
}

TEST(PropertyList, CreditsFromTheVersionResource)
{
    const struct {
        const char* file;
        bool have;
        const char* author;
        const char* copyright;
    } cases[] = {
        // Ours leaves the company empty (a value of no length).
        {MF_PLUGIN64, true, "", MF_COPYRIGHT},
        {MF_TEST_PLUGIN64, true, "Stand-in Makers", "Copyright (C) 2026 Stand-in Makers"},
        {MF_NOENTRY32, true, "Stand-in Makers", "Copyright (C) 2026 Stand-in Makers"},
        {MF_WORKER64, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        FilterCredits credits;
        EXPECT_EQ(ReadFilterCreditsFrom(c.file, &credits), c.have);
        EXPECT_EQ(credits.author, c.author);
        EXPECT_EQ(credits.copyright, c.copyright);
        // A date, when there is one, is a day.
        if (!credits.date.empty()) {
            EXPECT_EQ(credits.date.size(), 10u) << credits.date;
        }
    }
    // A damaged block: nothing read past its end.
    std::vector<std::uint8_t> bytes = Bytes(MF_TEST_PLUGIN64);
    const std::size_t key = Find(bytes, std::string("V\0S\0_\0V\0", 8));
    ASSERT_NE(key, std::string::npos);
    ASSERT_GE(key, 6u);
    bytes[key - 6] = 0xFF;  // its length, past the resource
    bytes[key - 5] = 0xFF;
    FilterCredits credits;
    EXPECT_FALSE(ReadFilterCredits(bytes, &credits));
    EXPECT_EQ(credits.copyright, "");
}

TEST(PropertyList, TheBuiltPluginTakesGrayAndRgbAtBothDepths)
{
    for (const char* file : {MF_PLUGIN32, MF_PLUGIN64}) {
        SCOPED_TRACE(file);
        FilterNames names;
        FilterKinds kinds;
        std::string why;
        ASSERT_TRUE(ReadPropertyListFrom(file, &names, &kinds, &why)) << why;
        EXPECT_TRUE(kinds.haveModes);
        EXPECT_EQ(kinds.modes, 0x8000 >> 1 | 0x8000 >> 3);  // the flags name the 8-bit modes
        EXPECT_FALSE(kinds.enable.empty());
        EXPECT_EQ(TakenModes(kinds, PictureKind{}), "Gray, Gray 16-bit, RGB, RGB 16-bit");
    }
}

TEST(PropertyList, EveryListOfAFileWithItsOwnNamesKindsAndEntryPoint)
{
    PictureKind gray;
    gray.mode = 1;
    // The pair in both builds: the entry point is the one for the file's own machine.
    for (const char* file : {MF_TWO_FILTERS32, MF_TWO_FILTERS64}) {
        SCOPED_TRACE(file);
        std::vector<FilterList> lists;
        std::string why;
        ASSERT_TRUE(ReadPropertyListsFrom(file, &lists, &why)) << why;
        ASSERT_EQ(lists.size(), 2u);
        EXPECT_EQ(lists[0].names.name, "Pair Invert");
        EXPECT_EQ(lists[0].entryPoint, "InvertMain");
        EXPECT_EQ(lists[1].names.name, "Pair Darken");
        EXPECT_EQ(lists[1].names.category, "Stand-ins");
        EXPECT_EQ(lists[1].entryPoint, "DarkenMain");
        EXPECT_EQ(TakenModes(lists[0].kinds, PictureKind{}), "Gray, RGB");
        EXPECT_EQ(KindRefusal(lists[0].kinds, gray), "");
        EXPECT_EQ(KindRefusal(lists[1].kinds, gray),
                  "it is Gray, and the plug-in's property list takes only RGB pictures");
        EXPECT_EQ(ListNamed(lists, "Pair Darken"), &lists[1]);
        EXPECT_EQ(ListNamed(lists, "pair darken"), nullptr);
        EXPECT_EQ(ListNames(lists), "\"Pair Invert\", \"Pair Darken\"");
        // A host that reads one list reads the first.
        FilterNames names;
        FilterKinds kinds;
        ASSERT_TRUE(ReadPropertyListFrom(file, &names, &kinds, &why)) << why;
        EXPECT_EQ(names.name, "Pair Invert");
    }
    for (const char* file : {MF_PLUGIN32, MF_PLUGIN64}) {
        std::vector<FilterList> lists;
        std::string why;
        ASSERT_TRUE(ReadPropertyListsFrom(file, &lists, &why)) << why;
        ASSERT_EQ(lists.size(), 1u) << file;
        EXPECT_EQ(lists[0].entryPoint, "PluginMain") << file;
    }
}

// Where a list's entry point lies: after its name (the export table and
// the symbols name the entry points too).
std::size_t EntryIn(const std::vector<std::uint8_t>& bytes, const std::string& filter, const std::string& entry)
{
    const std::string name = static_cast<char>(filter.size()) + filter;
    const auto from = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    const auto at = std::search(from, bytes.end(), entry.begin(), entry.end());
    return at == bytes.end() ? std::string::npos : static_cast<std::size_t>(at - bytes.begin());
}

TEST(PropertyList, AnEntryPointThatIsNoSymbolIsRefused)
{
    std::vector<std::uint8_t> bytes = Bytes(MF_TWO_FILTERS64);
    // Both lists' entry points, made into a command-line word.
    for (const auto& [filter, entry] : {std::pair{"Pair Invert", "InvertMain"}, {"Pair Darken", "DarkenMain"}}) {
        const std::size_t at = EntryIn(bytes, filter, entry);
        ASSERT_NE(at, std::string::npos) << entry;
        bytes[at + 3] = ' ';
    }
    std::vector<FilterList> lists;
    std::string why;
    EXPECT_FALSE(ReadPropertyLists(bytes, &lists, &why));
    EXPECT_EQ(why, "its property list names an entry point that is no symbol's name");
    // One bad list of two: the other is still read.
    bytes = Bytes(MF_TWO_FILTERS64);
    bytes[EntryIn(bytes, "Pair Darken", "DarkenMain") + 3] = '-';
    ASSERT_TRUE(ReadPropertyLists(bytes, &lists, &why)) << why;
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].names.name, "Pair Invert");
}

TEST(PropertyList, EnablingConditions)
{
    PictureKind rgb8;  // RGB, 8-bit, no transparency
    PictureKind gray16 = rgb8;
    gray16.mode = 10;
    gray16.depth = 16;
    gray16.transparency = true;
    gray16.width = 640;
    const struct {
        const char* condition;
        int rgb8, gray16;  // 1 holds, 0 not, -1 cannot be evaluated
    } cases[] = {
        {"in (PSHOP_ImageMode, RGBMode, GrayScaleMode)", 1, 0},
        {"in (PSHOP_ImageMode, Gray16Mode)", 0, 1},
        {"PSHOP_ImageMode == RGBMode || PSHOP_ImageDepth == 16", 1, 1},
        {"PSHOP_ImageDepth == 8 && !PSHOP_HasTransparencyMask", 1, 0},
        {"(PSHOP_ImageDepth >= 16) && PSHOP_ImageWidth > 600", 0, 1},
        {"PSHOP_NumTrueChannels == 2", 0, 1},
        {"max(PSHOP_ImageDepth, 10) == 16", 0, 1},
        {"true", 1, 1},
        {"PSHOP_Unknown == 1", -1, -1},
        {"in (PSHOP_ImageMode, RGBMode", -1, -1},
        {"PSHOP_ImageMode", -1, -1},
        {"PSHOP_ImageDepth == 8 extra", -1, -1},
        {"", -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.condition);
        EXPECT_EQ(EvaluateEnable(c.condition, rgb8), c.rgb8);
        EXPECT_EQ(EvaluateEnable(c.condition, gray16), c.gray16);
    }
    // A condition that cannot be evaluated leaves the decision to the mode flags.
    FilterKinds kinds;
    kinds.haveModes = true;
    kinds.modes = 0x8000 >> 3;
    kinds.enable = "PSHOP_Unknown";
    EXPECT_TRUE(TakesPicture(kinds, rgb8));
    EXPECT_FALSE(TakesPicture(kinds, gray16));
    kinds.enable = "in (PSHOP_ImageMode, Gray16Mode)";
    EXPECT_FALSE(TakesPicture(kinds, rgb8));
    EXPECT_TRUE(TakesPicture(kinds, gray16));
    EXPECT_TRUE(TakesPicture(FilterKinds{}, gray16));  // no list: every kind
}

}  // namespace
