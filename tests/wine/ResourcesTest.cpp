// The module's resources as hosts and Windows read them: through the real
// resource functions, from the built file loaded as a data file.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

// Primary language 0x11 and sublanguage 1 shifted left by 10 make 0x0411, the number the tables
// below use.
const WORD kJapanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);

std::string PluginPath()
{
    const char* env = std::getenv("MF_PLUGIN");
    return env && *env ? env : MF_PLUGIN_PATH;
}

// Loading as a data file maps the module without running its DllMain or resolving its imports,
// which is enough for reading resources. The handle is never freed, so resource pointers stay
// valid for the whole program. If loading fails the program aborts, since every test that comes
// here needs the module.
HMODULE DataModule()
{
    static HMODULE module = [] {
        HMODULE m = LoadLibraryExA(PluginPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (!m) {
            ADD_FAILURE() << "cannot load " << PluginPath() << " as data, error " << GetLastError();
            std::abort();
        }
        return m;
    }();
    return module;
}

// The bytes of one Japanese resource; empty when there is none.
std::string ResourceBytes(LPCSTR type, WORD id)
{
    HMODULE module = DataModule();
    HRSRC found = FindResourceExA(module, type, MAKEINTRESOURCEA(id), kJapanese);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module, found);
    // Locking only yields a pointer into the mapped module; there is nothing to unlock or free.
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return {};
    // The length is given explicitly, since the data contains zero bytes that would end a C
    // string.
    return std::string(static_cast<const char*>(data), SizeofResource(module, found));
}

// Turns binary fields into text that can be read in a failure message: the bytes 01 00 become "01
// 00 ". The width has to be set again for each byte because a stream drops it after one output,
// and without the cast to unsigned the byte would print as a character.
std::string Hex(const std::string& bytes)
{
    std::ostringstream out;
    for (unsigned char c : bytes) out << std::hex << std::setw(2) << std::setfill('0') << unsigned(c) << ' ';
    return out.str();
}

// The casts to an unsigned byte keep values from 0x80 up from being sign-extended: B0 04 gives
// 0x04B0, which is 1200. There is no range check, so the caller must know that two bytes exist at
// `at`.
std::uint32_t Le16(const std::string& b, std::size_t at)
{
    return std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8;
}

// Low half first, so the stored text "dnik" reads as 0x6B696E64, the code "kind" in reading order.
// Needs four bytes at `at`.
std::uint32_t Le32(const std::string& b, std::size_t at)
{
    return Le16(b, at) | Le16(b, at + 2) << 16;
}

// ---------------------------------------------------------------------------
// Which resources the module holds, and their language.

std::string TypeName(LPCSTR type)
{
    // A resource type or name is either a string or a small number stored in the pointer itself.
    // The number must not be dereferenced, so it is written out in the "#5" style.
    return IS_INTRESOURCE(type) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(type)) : type;
}

using Entry = std::tuple<std::string, std::string, WORD>;  // type, name, language

// Last of three nested enumerations: types, then names, then languages. `out` carries the address
// of the caller's set through all of them as an integer. Returning TRUE keeps an enumeration
// going; FALSE would end it early and hide later resources.
BOOL CALLBACK OnLanguage(HMODULE, LPCSTR type, LPCSTR name, WORD language, LONG_PTR out)
{
    reinterpret_cast<std::set<Entry>*>(out)->insert({TypeName(type), TypeName(name), language});
    return TRUE;
}

BOOL CALLBACK OnName(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR out)
{
    EnumResourceLanguagesA(module, type, name, OnLanguage, out);
    return TRUE;
}

BOOL CALLBACK OnType(HMODULE module, LPSTR type, LONG_PTR out)
{
    EnumResourceNamesA(module, type, OnName, out);
    return TRUE;
}

TEST(Resources, ExactlyTheFourResourcesAllJapanese)
{
    // Comparing whole sets catches an extra resource or a second language as well as a missing
    // one, and makes the enumeration order irrelevant.
    std::set<Entry> found;
    EnumResourceTypesA(DataModule(), OnType, reinterpret_cast<LONG_PTR>(&found));
    // The string table holds entry 16992 in block 16992 / 16 + 1.
    const std::set<Entry> expected = {
        {"PIPL", "#16000", 0x0411},
        {"#5", "#101", 0x0411},    // RT_DIALOG
        {"#6", "#1063", 0x0411},   // RT_STRING
        {"#16", "#1", 0x0411},     // RT_VERSION
    };
    EXPECT_EQ(found, expected);
}

// ---------------------------------------------------------------------------
// PIPL 16000, stated byte for byte. Four-character codes stand reversed.

struct Field {
    // Could be computed from the sizes of the fields before it. It is stated anyway so that
    // failures name a position, and TheStatementItselfIsContiguous checks that the two agree.
    std::size_t offset;
    const char* what;
    // Values with zero bytes need the `s` suffix on the literal; a plain literal would be cut at
    // its first zero.
    std::string bytes;
};

// Must stay above kPropertyList, which copies it: objects in one source file are initialised in
// the order of their definitions.
const std::string Z4 = "\0\0\0\0"s;

// Each property is a 16-byte header (vendor, key, ID, length) and then its data, filled with zeros
// to a multiple of 4. The length includes the filling: name has 1 + 11 + 4 = 16 bytes, catg 1 + 10
// + 1 = 12, and enbl 67 + 5 = 72. A change to any text therefore alters its length field and
// possibly the filling, the offsets of all fields after it and kPropertyListSize.
const Field kPropertyList[] = {
    {0, "leading word 1", "\x01\x00"s},
    {2, "property-list version 0", Z4},
    {6, "property count 9", "\x09\0\0\0"s},

    {10, "kind: vendor 8BIM", "MIB8"},
    {14, "kind: key", "dnik"},
    {18, "kind: property ID", Z4},
    {22, "kind: length 4", "\x04\0\0\0"s},
    {26, "kind: filter code 8BFM", "MFB8"},

    {30, "name: vendor 8BIM", "MIB8"},
    {34, "name: key", "eman"},
    {38, "name: property ID", Z4},
    {42, "name: length 16", "\x10\0\0\0"s},
    {46, "name: length byte 11", "\x0b"s},
    {47, "name: text", "Matteforger"},
    {58, "name: 4 zero bytes", Z4},

    {62, "catg: vendor 8BIM", "MIB8"},
    {66, "catg: key", "gtac"},
    {70, "catg: property ID", Z4},
    {74, "catg: length 12", "\x0c\0\0\0"s},
    {78, "catg: length byte 10", "\x0a"s},
    {79, "catg: text", "KestraPlug"},
    {89, "catg: 1 zero byte", "\0"s},

    {90, "vers: vendor 8BIM", "MIB8"},
    {94, "vers: key", "srev"},
    {98, "vers: property ID", Z4},
    {102, "vers: length 4", "\x04\0\0\0"s},
    {106, "vers: interface version 4.0", "\0\0\x04\0"s},

    {110, "code: vendor 8BIM", "MIB8"},
#ifdef _WIN64
    {114, "code: key 8664", "4668"},
#else
    {114, "code: key wx86", "68xw"},
#endif
    {118, "code: property ID", Z4},
    {122, "code: length 12", "\x0c\0\0\0"s},
    {126, "code: entry point name", "PluginMain"},
    {136, "code: 2 zero bytes", "\0\0"s},

    {138, "hstm: vendor 8BIM", "MIB8"},
    {142, "hstm: key", "mtsh"},
    {146, "hstm: property ID", Z4},
    {150, "hstm: length 36", "\x24\0\0\0"s},
    {154, "hstm: record version 0", Z4},
    {158, "hstm: class ID Mtfg", "gftM"},
    {162, "hstm: event ID mtMk", "kMtm"},
    {166, "hstm: terminology ID 16000", "\x80\x3e"s},
    {168, "hstm: scope text", "kestra Matteforger\0"s},
    {187, "hstm: 3 zero bytes", "\0\0\0"s},

    {190, "mode: vendor 8BIM", "MIB8"},
    {194, "mode: key", "edom"},
    {198, "mode: property ID", Z4},
    {202, "mode: length 4", "\x04\0\0\0"s},
    {206, "mode: flags Grayscale and RGB", "\x50\0\0\0"s},

    {210, "enbl: vendor 8BIM", "MIB8"},
    {214, "enbl: key", "lbne"},
    {218, "enbl: property ID", Z4},
    {222, "enbl: length 72", "\x48\0\0\0"s},
    {226, "enbl: condition", "in (PSHOP_ImageMode, GrayScaleMode, RGBMode, Gray16Mode, RGB48Mode)"},
    {293, "enbl: 5 zero bytes", "\0\0\0\0\0"s},

    {298, "fici: vendor 8BIM", "MIB8"},
    {302, "fici: key", "icif"},
    {306, "fici: property ID", Z4},
    {310, "fici: length 28", "\x1c\0\0\0"s},
    {314, "fici: flat image, no selection", "\x01\x01\x01\x00"s},
    {318, "fici: flat image, selection", "\x01\x01\x01\x00"s},
    {322, "fici: floating selection", "\x01\x01\x01\x00"s},
    {326, "fici: editable transparency, no selection", "\x01\x01\x03\x00"s},
    {330, "fici: editable transparency, selection", "\x01\x01\x03\x00"s},
    {334, "fici: protected transparency, no selection", "\x01\x01\x03\x00"s},
    {338, "fici: protected transparency, selection", "\x01\x01\x03\x00"s},
};
// The last field starts at 338 and has 4 bytes.
const std::size_t kPropertyListSize = 342;

// Tests the table and not the module: each field must start where the one before it ends. A gap
// would leave bytes of the resource that no test compares.
TEST(PropertyList, TheStatementItselfIsContiguous)
{
    std::size_t at = 0;
    for (const Field& f : kPropertyList) {
        EXPECT_EQ(f.offset, at) << f.what;
        at = f.offset + f.bytes.size();
    }
    EXPECT_EQ(at, kPropertyListSize);
}

TEST(PropertyList, EveryStoredFieldAsStated)
{
    // Spelled differently from the "PIPL" that the enumeration reports. Windows matches resource
    // names without regard to case.
    const std::string pipl = ResourceBytes("PiPL", 16000);
    ASSERT_FALSE(pipl.empty()) << "no Japanese PIPL 16000";
    EXPECT_EQ(pipl.size(), kPropertyListSize) << "resource size";
    for (const Field& f : kPropertyList) {
        // Guards substr, which throws when the offset lies beyond the end. With a short resource
        // the loop goes on, so every missing field is listed.
        if (f.offset + f.bytes.size() > pipl.size()) {
            ADD_FAILURE() << f.what << ": missing at offset " << f.offset;
            continue;
        }
        const std::string stored = pipl.substr(f.offset, f.bytes.size());
        EXPECT_EQ(Hex(stored), Hex(f.bytes)) << f.what << " at offset " << f.offset;
    }
}

// Reads the same bytes a second way, by following the stored lengths instead of fixed offsets, so
// it shows whether the list can be walked at all.
TEST(PropertyList, HeaderAndKeysReadAsIntegers)
{
    const std::string pipl = ResourceBytes("PiPL", 16000);
    ASSERT_EQ(pipl.size(), kPropertyListSize);
    EXPECT_EQ(Le16(pipl, 0), 1u) << "leading word";
    EXPECT_EQ(Le32(pipl, 2), 0u) << "property-list version";
    EXPECT_EQ(Le32(pipl, 6), 9u) << "property count";
    EXPECT_EQ(Le32(pipl, 14), 0x6B696E64u) << "first key, kind";
    EXPECT_EQ(Le32(pipl, 302), 0x66696369u) << "last key, fici";

    // Walk the properties by their lengths, as a host does.
    struct Property {
        std::uint32_t key;
        std::uint32_t length;
    };
#ifdef _WIN64
    const std::uint32_t codeKey = 0x38363634;  // 8664
#else
    const std::uint32_t codeKey = 0x77783836;  // wx86
#endif
    const Property expected[] = {
        {0x6B696E64, 4}, {0x6E616D65, 16}, {0x63617467, 12}, {0x76657273, 4}, {codeKey, 12},
        {0x6873746D, 36}, {0x6D6F6465, 4}, {0x656E626C, 72}, {0x66696369, 28},
    };
    // The header takes 2 + 4 + 4 bytes, so the first property starts at 10.
    std::size_t at = 10;
    for (std::size_t i = 0; i < 9; ++i) {
        // Has to stop the test, because the reads below do not check their range and a wrong
        // length in the previous property can carry `at` past the end.
        ASSERT_LE(at + 16, pipl.size()) << "property " << i + 1 << " header";
        EXPECT_EQ(Le32(pipl, at), 0x3842494Du) << "vendor of property " << i + 1;
        EXPECT_EQ(Le32(pipl, at + 4), expected[i].key) << "key of property " << i + 1;
        EXPECT_EQ(Le32(pipl, at + 8), 0u) << "ID of property " << i + 1;
        EXPECT_EQ(Le32(pipl, at + 12), expected[i].length) << "length of property " << i + 1;
        // Steps by the stored length, not the expected one. The first property leads from 10 to 10
        // + 16 + 4 = 30, the last from 298 to 298 + 16 + 28 = 342, the end of the resource.
        at += 16 + Le32(pipl, at + 12);
    }
    EXPECT_EQ(at, pipl.size()) << "the properties fill the resource";
}

TEST(PropertyList, ModeFlagsNameTwoModesWhileTheConditionNamesFour)
{
    const std::string pipl = ResourceBytes("PiPL", 16000);
    ASSERT_EQ(pipl.size(), kPropertyListSize);
    // Big-endian, mode 0 in the top bit: Grayscale is 1, RGB is 3.
    const unsigned flags = std::uint8_t(pipl[206]) << 8 | std::uint8_t(pipl[207]);
    // 0x4000 for mode 1 and 0x1000 for mode 3 make 0x5000, stored as the bytes 50 00.
    EXPECT_EQ(flags, 0x8000u >> 1 | 0x8000u >> 3) << "mode flags";
    // Bits 10 and 11 are 0x0020 and 0x0010. The 16-bit modes are named in the enable condition
    // instead, which the loop below checks.
    EXPECT_EQ(flags & (0x8000u >> 10 | 0x8000u >> 11), 0u) << "16-bit modes must stay clear in the flags";
    // Reads up to the first zero byte, so the filling after the condition at offset 226 ends the
    // string.
    const std::string condition(pipl.c_str() + 226);
    for (const char* mode : {"GrayScaleMode", "RGBMode", "Gray16Mode", "RGB48Mode"})
        EXPECT_NE(condition.find(mode), std::string::npos) << "enable condition lacks " << mode;
}

TEST(PropertyList, ScriptingCodesArePrintableLettersOrDigits)
{
    const std::string pipl = ResourceBytes("PiPL", 16000);
    ASSERT_EQ(pipl.size(), kPropertyListSize);
    // The offsets of the class ID and the event ID in the hstm property.
    for (std::size_t at : {158u, 162u})
        for (std::size_t i = 0; i < 4; ++i) {
            const unsigned char c = pipl[at + i];
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
                << "hstm code at offset " << at << ", byte " << i << " is " << unsigned(c);
        }
}

// ---------------------------------------------------------------------------
// DIALOG 101, the About box template, read field by field.

struct Reader {
    // Only a reference, so the string must outlive the reader.
    const std::string& bytes;
    std::size_t at = 0;
    // Callers ask this before Take, which does no range check of its own.
    bool Has(std::size_t n) const { return at + n <= bytes.size(); }
    // Reads a little-endian number of up to 4 bytes and moves past it: A2 00 gives 162. Each byte
    // is widened to 32 unsigned bits before the shift, so a top byte of 0x80 or more does not
    // overflow a signed int.
    std::uint32_t Take(std::size_t width)
    {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < width; ++i) v |= std::uint32_t(std::uint8_t(bytes[at + i])) << (8 * i);
        at += width;
        return v;
    }
};

struct TemplateField {
    const char* what;
    std::size_t width;  // bytes
    std::uint32_t value;
};

// Order and widths are the layout itself, as the test reads the fields one after another and skips
// no padding. The fields before the item add up to 56 bytes, already a multiple of 4. A typeface
// name of another length may need padding here, stated as a field of its own.
const TemplateField kAboutTemplate[] = {
    {"dlgVer", 2, 1},
    {"signature", 2, 0xFFFF},
    {"helpID", 4, 0},
    {"exStyle", 4, 0},
    {"style", 4, 0x800000C0},  // WS_POPUP | DS_MODALFRAME | DS_SETFONT
    {"number of items", 2, 1},
    {"x", 2, 0},
    {"y", 2, 0},
    {"cx", 2, 162},
    {"cy", 2, 100},
    {"menu (none)", 2, 0},
    {"window class (standard)", 2, 0},
    {"title (empty)", 2, 0},
    {"font point size", 2, 9},
    {"font weight", 2, 0},
    {"font italic", 1, 0},
    {"font charset", 1, 1},
    {"typeface[0]", 2, 0xFF2D},
    {"typeface[1]", 2, 0xFF33},
    {"typeface[2]", 2, 0x0020},
    {"typeface[3]", 2, 0xFF30},
    {"typeface[4]", 2, 0x30B4},
    {"typeface[5]", 2, 0x30B7},
    {"typeface[6]", 2, 0x30C3},
    {"typeface[7]", 2, 0x30AF},
    {"typeface terminator", 2, 0},
    // The item, on a 32-bit boundary (offset 56).
    {"item helpID", 4, 0},
    {"item exStyle", 4, 0x00000010},  // WS_EX_ACCEPTFILES
    {"item style", 4, 0x50020001},    // WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER
    {"item x", 2, 7},
    {"item y", 2, 7},
    {"item cx", 2, 148},
    {"item cy", 2, 86},
    {"item id", 4, 1001},
    {"item class: ordinal marker", 2, 0xFFFF},
    {"item class: static 0x0082", 2, 0x0082},
    {"item text (empty)", 2, 0},
    {"item creation data size", 2, 0},
};

TEST(AboutDialog, EveryTemplateField)
{
    const std::string dialog = ResourceBytes(MAKEINTRESOURCEA(5), 101);
    ASSERT_FALSE(dialog.empty()) << "no Japanese DIALOG 101";
    Reader r{dialog};
    for (const TemplateField& f : kAboutTemplate) {
        // Recognises the item's first field by its text, so renaming that row in the table would
        // silently drop the check.
        if (std::strcmp(f.what, "item helpID") == 0) {
            EXPECT_EQ(r.at, 56u) << "item offset";
        }
        if (!r.Has(f.width)) {
            ADD_FAILURE() << f.what << ": template ends at " << dialog.size();
            // Once the template ends early no later field can be located, so the test stops
            // instead of going on to the next one.
            return;
        }
        // Kept because Take moves the position before the message is written.
        const std::size_t at = r.at;
        EXPECT_EQ(r.Take(f.width), f.value) << f.what << " at offset " << at;
    }
    EXPECT_EQ(dialog.size(), r.at) << "bytes after the one item";
}

// ---------------------------------------------------------------------------
// String 16992, as the host-version alert loads it.

TEST(HostVersionString, LoadsWithTheVersionMarker)
{
    char text[256] = {};
    // The size passed counts the terminating zero, so at most 254 characters come back. A result
    // of 0 means the string was not found.
    const int length = LoadStringA(DataModule(), 16992, text, 255);
    ASSERT_GT(length, 0) << "string 16992 does not load";
    EXPECT_LE(length, 254);
    EXPECT_STREQ(text, "Matteforger needs a host that supports filter interface version ^1 or later.");
    const std::string s(text);
    EXPECT_NE(s.find("^1"), std::string::npos) << "no ^1 marker";
    EXPECT_EQ(s.find("^0"), std::string::npos) << "^0 receives nothing here";
    EXPECT_EQ(s.find("^2"), std::string::npos) << "^2 receives nothing here";
}

// ---------------------------------------------------------------------------
// VERSIONINFO 1, through the version functions.

std::vector<char> VersionData()
{
    const std::string path = PluginPath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    std::vector<char> data(size);
    // An empty vector stands for failure in either call. The size is tested first, so nothing is
    // read into an empty buffer.
    if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, data.data())) data.clear();
    return data;
}

TEST(VersionInfo, FixedPart)
{
    // VerQueryValueA returns pointers into this buffer, so it has to live as long as `fixed` is
    // used.
    std::vector<char> data = VersionData();
    ASSERT_FALSE(data.empty()) << "no version information, error " << GetLastError();
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const struct {
        const char* what;
        DWORD stored, expected;
    } cases[] = {
        {"signature", fixed->dwSignature, 0xFEEF04BD},
        {"structure version", fixed->dwStrucVersion, 0x00010000},
        {"file version, high half (1.0)", fixed->dwFileVersionMS, 0x00010000},
        {"file version, low half (1.0)", fixed->dwFileVersionLS, 0x00010000},
        {"product version, high half (1.0)", fixed->dwProductVersionMS, 0x00010000},
        {"product version, low half (1.0)", fixed->dwProductVersionLS, 0x00010000},
        {"flags mask", fixed->dwFileFlagsMask, 0x3F},
        {"flags", fixed->dwFileFlags, 0},
        {"operating system", fixed->dwFileOS, VOS__WINDOWS32},
        {"file type", fixed->dwFileType, VFT_DLL},
        {"file subtype", fixed->dwFileSubtype, 0},
        {"file date, high half", fixed->dwFileDateMS, 0},
        {"file date, low half", fixed->dwFileDateLS, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.stored, c.expected) << c.what;
    // Each DWORD holds two 16-bit parts, the more significant one on top. 0x00010000 in both
    // halves therefore reads 1.0.1.0.
    const auto version = [](DWORD ms, DWORD ls) {
        return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." +
               std::to_string(HIWORD(ls)) + "." + std::to_string(LOWORD(ls));
    };
    EXPECT_EQ(version(fixed->dwFileVersionMS, fixed->dwFileVersionLS), "1.0.1.0") << "file version";
    EXPECT_EQ(version(fixed->dwProductVersionMS, fixed->dwProductVersionLS), "1.0.1.0") << "product version";
}

TEST(VersionInfo, ExactlyOneTranslation)
{
    std::vector<char> data = VersionData();
    ASSERT_FALSE(data.empty());
    WORD* pairs = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&pairs), &length));
    // Checked before the pair is read. A second translation would make it 8 bytes.
    ASSERT_EQ(length, 4u) << "bytes of translations: one pair of 16-bit values";
    EXPECT_EQ(pairs[0], 0x0411) << "translation language";
    EXPECT_EQ(pairs[1], 1200) << "translation code page";
}

// The order counts: StoredBlocksInOrder compares entry by entry with the strings as stored, while
// StringsAsQueried looks them up by name.
const struct VersionString {
    const char* name;
    const char* value;
} kVersionStrings[] = {
    {"CompanyName", ""},
    {"FileDescription", "Convert Transparency to Mask"},
    {"FileVersion", "1.0.1"},
    {"InternalName", "Matteforger"},
    {"LegalCopyright", "Copyright (C) 2026 Matteforger developers"},
    {"OriginalFilename", "Matteforger.8bf"},
    {"ProductName", "Matteforger"},
    {"ProductVersion", "1.0.1"},
};

TEST(VersionInfo, StringsAsQueried)
{
    std::vector<char> data = VersionData();
    ASSERT_FALSE(data.empty());
    for (const VersionString& s : kVersionStrings) {
        // The table's key is language and code page in hexadecimal: 0411 for Japanese and 04b0 for
        // 1200, the same pair as in the translation.
        const std::string query = "\\StringFileInfo\\041104b0\\"s + s.name;
        char* value = nullptr;
        UINT length = 0;
        const BOOL found = VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length);
        ASSERT_TRUE(found) << s.name << " not found";
        // Only the length is checked here; the pointer is not read, since no characters are
        // promised behind it.
        if (*s.value == '\0') {  // present, with nothing stored
            EXPECT_EQ(length, 0u) << s.name << " length";
            continue;
        }
        EXPECT_STREQ(value, s.value) << s.name;
        EXPECT_EQ(length, std::strlen(s.value) + 1) << s.name << " length, with the terminating zero";
    }
}

// One stored version block: its header, key and children, walked the way
// the format is documented (every part on a 32-bit boundary).
struct Block {
    // These and `value` are offsets from the start of the whole resource, not from the block, so
    // they can index the bytes directly.
    std::size_t start = 0, end = 0;
    // `length` counts bytes and covers header, key, value and children. `valueLength` counts bytes
    // for the binary values and 16-bit characters for the text ones, whose type is 1.
    std::uint32_t length = 0, valueLength = 0, type = 0;
    std::u16string key;
    std::size_t value = 0;  // offset of the value
};

// Reads the 6-byte header and the key of the block at `at`, and returns false if any of it would
// go beyond `limit` or the block's own end. On false `out` may be partly filled and must not be
// used. The value itself is not checked, so readers of it need their own bound.
bool ReadBlock(const std::string& b, std::size_t at, std::size_t limit, Block* out)
{
    if (at + 6 > limit) return false;
    out->start = at;
    out->length = Le16(b, at);
    out->valueLength = Le16(b, at + 2);
    out->type = Le16(b, at + 4);
    out->end = at + out->length;
    // The lower bound also keeps Children moving: a block of length 0 would end where it starts
    // and be read again without end.
    if (out->length < 6 || out->end > limit) return false;
    std::size_t p = at + 6;
    out->key.clear();
    // Stops at the block's end even without a terminating zero. In that case the skip below puts
    // `p` beyond the end and the function returns false.
    while (p + 2 <= out->end && Le16(b, p) != 0) {
        out->key += char16_t(Le16(b, p));
        p += 2;
    }
    p += 2;
    // Rounds up to a multiple of 4. The root's key has 15 characters, so p = 6 + 30 + 2 = 38 and
    // the value starts at 40.
    out->value = (p + 3) & ~std::size_t(3);
    return p <= out->end;
}

// The caller passes where the children may begin: behind the value for the root, at the value's
// offset for blocks that have none. The walk ends without an error at the first block that cannot
// be read, so callers check the number of blocks returned.
std::vector<Block> Children(const std::string& b, const Block& parent, std::size_t firstChild)
{
    std::vector<Block> children;
    std::size_t at = (firstChild + 3) & ~std::size_t(3);
    Block child;
    while (at < parent.end && ReadBlock(b, at, parent.end, &child)) {
        children.push_back(child);
        // A block's length leaves out the padding after it: one that ends at 90 is followed by the
        // next at 92.
        at = (child.end + 3) & ~std::size_t(3);
    }
    return children;
}

// Widens character by character, which is right for ASCII, all that the keys and values here
// contain.
std::u16string U16(const char* s)
{
    return std::u16string(s, s + std::strlen(s));
}

TEST(VersionInfo, StoredBlocksInOrder)
{
    const std::string v = ResourceBytes(MAKEINTRESOURCEA(16), 1);
    ASSERT_FALSE(v.empty()) << "no Japanese VERSIONINFO 1";
    Block root;
    ASSERT_TRUE(ReadBlock(v, 0, v.size(), &root)) << "root block";
    // The root must span the resource exactly, with nothing behind it.
    EXPECT_EQ(root.length, v.size()) << "root length";
    EXPECT_TRUE(root.key == u"VS_VERSION_INFO") << "root key";
    EXPECT_EQ(root.valueLength, 52u) << "fixed part size";

    // The fixed part starts at 40 and has 52 bytes, so the first child is at 92.
    const std::vector<Block> top = Children(v, root, root.value + root.valueLength);
    ASSERT_EQ(top.size(), 2u) << "blocks under the root";
    EXPECT_TRUE(top[0].key == u"StringFileInfo") << "first block";
    EXPECT_TRUE(top[1].key == u"VarFileInfo") << "second block";

    const std::vector<Block> tables = Children(v, top[0], top[0].value);
    ASSERT_EQ(tables.size(), 1u) << "string tables";
    EXPECT_TRUE(tables[0].key == u"041104b0") << "string table key";

    const std::vector<Block> strings = Children(v, tables[0], tables[0].value);
    // Has to hold before the loop, which uses the same index for both lists.
    ASSERT_EQ(strings.size(), std::size(kVersionStrings)) << "strings in the table";
    for (std::size_t i = 0; i < strings.size(); ++i) {
        const VersionString& want = kVersionStrings[i];
        const Block& s = strings[i];
        EXPECT_TRUE(s.key == U16(want.name)) << "string " << i << " should be " << want.name;
        EXPECT_EQ(s.type, 1u) << want.name << " type (text)";
        const std::size_t chars = std::strlen(want.value);
        // An empty value has no terminating zero either.
        EXPECT_EQ(s.valueLength, chars ? chars + 1 : 0) << want.name << " value length";
        // Collects the value with its terminating zero, to compare every stored character: "1.0.1"
        // gives 6 characters, 12 bytes. The second condition keeps a wrong valueLength from
        // reading beyond the block.
        std::u16string stored;
        for (std::size_t k = 0; k < s.valueLength && s.value + 2 * k + 2 <= s.end; ++k)
            stored += char16_t(Le16(v, s.value + 2 * k));
        EXPECT_TRUE(stored == (chars ? U16(want.value) + u'\0' : u"")) << want.name << " stored value";
    }

    // VarFileInfo has no value of its own, so its children start right at the value offset.
    const std::vector<Block> vars = Children(v, top[1], top[1].value);
    ASSERT_EQ(vars.size(), 1u) << "entries under VarFileInfo";
    EXPECT_TRUE(vars[0].key == u"Translation") << "VarFileInfo entry";
    EXPECT_EQ(vars[0].valueLength, 4u) << "Translation value length";
    // ReadBlock does not vouch for the value, so its range is checked before the bytes are cut
    // out.
    ASSERT_LE(vars[0].value + 4, v.size());
    // The same pair as raw bytes, low byte first: 0x0411, then 0x04B0.
    EXPECT_EQ(Hex(v.substr(vars[0].value, 4)), Hex("\x11\x04\xb0\x04"s)) << "Translation bytes";
}

}  // namespace
