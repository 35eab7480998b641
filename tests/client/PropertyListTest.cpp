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

}  // namespace
