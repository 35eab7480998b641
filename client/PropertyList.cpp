/*
 * Reads a filter's property lists and version texts straight from the bytes of its module file,
 * and decides whether a list accepts a given picture. FindResources walks the PE headers, the
 * section table and the resource directory to a file offset, and ParseList or ReadBlock decodes
 * what lies there. Condition evaluates the list's enable text; when that text is absent or cannot
 * be judged, the mode bits decide. The readers that report a reason write it through Fail, which
 * also supplies their false result.
 */
#include "client/PropertyList.h"

#include "client/PeMachine.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>

namespace matteforger {

namespace {

// Little-endian reads that answer false past the end instead of reading it.
class Bytes {
public:
    explicit Bytes(const std::vector<std::uint8_t>& data) : data_(data) {}
    bool U16(std::uint64_t at, std::uint32_t* v) const
    {
        // `at` is 64 bits wide, so a 32-bit offset taken from the file plus 2 cannot wrap round
        // and pass this test.
        if (at + 2 > data_.size()) return false;
        *v = data_[at] | data_[at + 1] << 8;
        return true;
    }
    bool U32(std::uint64_t at, std::uint32_t* v) const
    {
        if (at + 4 > data_.size()) return false;
        *v = static_cast<std::uint32_t>(data_[at]) | data_[at + 1] << 8 | data_[at + 2] << 16 |
             static_cast<std::uint32_t>(data_[at + 3]) << 24;
        return true;
    }
    // Written without at + n, which could wrap; the subtraction is reached only when `at` is
    // within the data.
    bool Has(std::uint64_t at, std::uint64_t n) const { return at <= data_.size() && n <= data_.size() - at; }
    // Checks nothing itself: the caller must have tested the range before it reads through the
    // pointer.
    const std::uint8_t* At(std::uint64_t at) const { return data_.data() + at; }

private:
    // A reference, so the file's bytes must outlive this reader.
    const std::vector<std::uint8_t>& data_;
};

struct Section {
    std::uint32_t rva, size, fileAt;
};

// The PIPL type's entry among the resource types: windres keeps the name
// upper-cased, other tools as written; hosts compare without case.
bool IsPiplName(const Bytes& b, std::uint64_t at)
{
    // A directory name is a 16-bit length counted in UTF-16 units and then the units, so four
    // letters take the 8 bytes asked for here.
    std::uint32_t length;
    if (!b.U16(at, &length) || length != 4 || !b.Has(at + 2, 8)) return false;
    const char want[] = "PIPL";
    for (int i = 0; i < 4; ++i) {
        std::uint32_t c = 0;
        b.U16(at + 2 + 2 * i, &c);
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (c != static_cast<unsigned char>(want[i])) return false;
    }
    return true;
}

// A length byte followed by the text. `room` counts the length byte too: with room 5 and a length
// byte of 9, only the 4 characters that are there are taken.
std::string Pascal(const std::uint8_t* p, std::uint32_t room)
{
    if (room == 0) return "";
    const std::uint32_t n = p[0] < room ? p[0] : room - 1;
    return std::string(reinterpret_cast<const char*>(p + 1), n);
}

// The result is false whatever the reason, so a refusal can be written as one return statement.
bool Fail(std::string* why, const char* what)
{
    *why = what;
    return false;
}

// Where a resource's data lies in the file: the first entry of the type
// `isType` picks (by its directory entry's name field), as hosts load it.
// `what` names the resource for the reasons, `missing` is the reason when
// the module has no such resource.
struct ResourceAt {
    // An offset in the file, already translated from the address the directory gives.
    std::uint64_t at = 0;
    std::uint32_t size = 0;
    std::uint32_t timeStamp = 0;  // the PE header's link time
};

using TypeTest = std::function<bool(const Bytes&, std::uint64_t root, std::uint32_t name)>;

// Every resource of the type `isType` picks (by its directory entry's name
// field), one per id in the directory's order, each in its first language
// as hosts load it. `what` names the resource for the reasons, `missing` is
// the reason when the module has no such resource. A damaged id after a
// good one ends the list there.
bool FindResources(const std::vector<std::uint8_t>& file, const TypeTest& isType, const std::string& what,
                   const std::string& missing, std::vector<ResourceAt>* found, std::uint32_t* timeStamp,
                   std::string* why)
{
    found->clear();
    const Bytes b(file);
    std::uint32_t peAt, signature, sections, optionalSize, magic;
    // The DOS header holds the PE header's offset at 0x3C. The signature is "PE" and two zero
    // bytes, read as a little-endian number.
    if (file.size() < 64 || file[0] != 'M' || file[1] != 'Z' || !b.U32(0x3C, &peAt) || !b.U32(peAt, &signature) ||
        signature != 0x00004550)
        return Fail(why, "not a Windows module");
    // Counted from the signature, the section count is at 6, the optional header's size at 20 and
    // its magic at 24.
    if (!b.U16(peAt + 6, &sections) || !b.U16(peAt + 20, &optionalSize) || !b.U16(peAt + 24, &magic))
        return Fail(why, "its PE header is cut short");
    // Filled before the resource checks below can fail, so that ReadFilterCredits can give a date
    // even for a module without a version resource.
    b.U32(peAt + 8, timeStamp);
    const std::uint64_t optional = peAt + 24;
    // The data directories begin 112 bytes into a PE32+ optional header and 96 bytes into a PE32
    // one, whose address fields are narrower.
    const std::uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
    std::uint32_t resourceRva = 0, resourceSize = 0;
    if (magic != 0x10B && magic != 0x20B) return Fail(why, "its PE header is of no known kind");
    // Each directory is an address and a size, 8 bytes together. The resource directory is the
    // third, so the optional header must reach past three of them.
    if (directories + 3 * 8 > optional + optionalSize || !b.U32(directories + 2 * 8, &resourceRva) ||
        !b.U32(directories + 2 * 8 + 4, &resourceSize) || resourceRva == 0)
        return Fail(why, ("it has no resources, so no " + what).c_str());
    std::vector<Section> table;
    // The section headers follow the optional header at its stated size, 40 bytes each.
    const std::uint64_t sectionAt = optional + optionalSize;
    for (std::uint32_t i = 0; i < sections; ++i) {
        Section s;
        std::uint32_t virtualSize, rawSize;
        const std::uint64_t at = sectionAt + 40ull * i;
        if (!b.U32(at + 8, &virtualSize) || !b.U32(at + 12, &s.rva) || !b.U32(at + 16, &rawSize) ||
            !b.U32(at + 20, &s.fileAt))
            return Fail(why, "its section table is cut short");
        // Raw size is padded and virtual size can exceed what is stored, so only the smaller part
        // is both in the file and mapped: raw 0x200 and virtual 0x1A4 give 0x1A4.
        s.size = rawSize < virtualSize ? rawSize : virtualSize;
        table.push_back(s);
    }
    // Turns a mapped address into a file offset; the whole range must lie in one section. With a
    // section mapped at 0x3000 and stored at 0x800, address 0x3010 gives 0x810. Comparing
    // differences instead of sums keeps large values from wrapping.
    auto fileAt = [&](std::uint32_t rva, std::uint32_t size, std::uint64_t* at) {
        for (const Section& s : table)
            if (rva >= s.rva && rva - s.rva < s.size && size <= s.size - (rva - s.rva)) {
                *at = std::uint64_t{s.fileAt} + (rva - s.rva);
                // The section table can promise more than the file holds, so the range is tested
                // against the real data as well.
                return b.Has(*at, size);
            }
        return false;
    };
    std::uint64_t root;
    if (!fileAt(resourceRva, 16, &root)) return Fail(why, "its resources lie outside the file");

    // Three levels: type, then id, then language.
    auto entries = [&](std::uint64_t dir, std::uint32_t* named, std::uint32_t* ids) {
        // A directory's 16-byte header ends with two counts, named entries at 12 and numbered ones
        // at 14; the entries follow, 8 bytes each.
        return b.U16(dir + 12, named) && b.U16(dir + 14, ids);
    };
    std::uint32_t named, ids, target = 0;
    if (!entries(root, &named, &ids)) return Fail(why, "its resource directory is cut short");
    // The first match wins. An entry that is cut short ends the search, and the type then counts
    // as missing.
    for (std::uint32_t i = 0; i < named + ids; ++i) {
        std::uint32_t name, offset;
        const std::uint64_t e = root + 16 + 8ull * i;
        if (!b.U32(e, &name) || !b.U32(e + 4, &offset)) break;
        if (isType(b, root, name)) {
            target = offset;
            break;
        }
    }
    const std::string damaged = "its " + what + "'s resource entry is damaged";
    // The high bit marks an offset that leads to a subdirectory. Since target stays 0 when no type
    // matched, this one test covers that case too.
    if (!(target & 0x80000000u)) return Fail(why, missing.c_str());
    // Offsets inside the resource directory count from its root, not from the directory that holds
    // the entry.
    const std::uint64_t idDir = root + (target & 0x7FFFFFFFu);
    if (!entries(idDir, &named, &ids) || named + ids == 0) return Fail(why, damaged.c_str());
    // A file with more than this many filters is no plug-in we can offer.
    constexpr std::uint32_t mostIds = 64;
    for (std::uint32_t i = 0; i < named + ids && i < mostIds; ++i) {
        std::uint32_t language = 0, data = 0, langNamed = 0, langIds = 0, dataRva = 0, dataSize = 0;
        ResourceAt one;
        // The order of the tests matters, as each read uses the offset that the one before it
        // filled in. The id must lead to a subdirectory, and the first language in it to data,
        // which has the high bit clear.
        const bool good = b.U32(idDir + 16 + 8ull * i + 4, &language) && (language & 0x80000000u) &&
                          entries(root + (language & 0x7FFFFFFFu), &langNamed, &langIds) && langNamed + langIds > 0 &&
                          b.U32(root + (language & 0x7FFFFFFFu) + 16 + 4, &data) && !(data & 0x80000000u) &&
                          b.U32(root + data, &dataRva) && b.U32(root + data + 4, &dataSize);
        if (!good) {
            if (found->empty()) return Fail(why, damaged.c_str());
            break;
        }
        if (!fileAt(dataRva, dataSize, &one.at)) {
            if (found->empty()) return Fail(why, ("its " + what + " lies outside the file").c_str());
            break;
        }
        one.size = dataSize;
        found->push_back(one);
    }
    // At least one resource is in `found` here: the loop ran at least once, and a failure on its
    // first round returned false.
    return true;
}

// The first of them, as a host that loads one resource of the type finds it.
bool FindResource(const std::vector<std::uint8_t>& file, const TypeTest& isType, const std::string& what,
                  const std::string& missing, ResourceAt* found, std::string* why)
{
    std::vector<ResourceAt> all;
    std::uint32_t timeStamp = 0;
    const bool have = FindResources(file, isType, what, missing, &all, &timeStamp, why);
    // A true result means the list is not empty, so front() is valid.
    if (have) *found = all.front();
    // Copied on failure too, because the link time can be known when the resource is not there.
    found->timeStamp = timeStamp;
    return have;
}

// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
std::uint64_t Align4(std::uint64_t at) { return (at + 3) & ~std::uint64_t{3}; }

// UTF-16 text up to its zero or `end`, as UTF-8; `after` past the zero.
std::string Utf16(const Bytes& b, std::uint64_t at, std::uint64_t end, std::uint64_t* after)
{
    std::string text;
    std::uint32_t c = 0;
    for (; at + 2 <= end && b.U16(at, &c) && c != 0; at += 2) {
        // Each half of a surrogate pair is replaced on its own, so one pair becomes two
        // replacement characters.
        if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;  // pairs are rare in version texts: replaced
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Three bytes are enough for the rest, since a unit is at most 0xFFFF: U+20AC becomes
            // E2 82 AC.
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    *after = at + 2;
    return text;
}

// One block of a version resource: length, value length, type (1: text),
// key, then the value and the children, each on four bytes.
struct VersionBlock {
    // File offsets. `children` can lie at or past `end` when a block has none, so it must be
    // compared with `end` before use.
    std::uint64_t end = 0, value = 0, children = 0;
    std::uint32_t valueLength = 0, type = 0;
    std::string key;
};

bool ReadBlock(const Bytes& b, std::uint64_t at, std::uint64_t limit, VersionBlock* block)
{
    std::uint32_t length = 0;
    // The three 16-bit fields alone take 6 bytes. Refusing less also puts `end` beyond `at`,
    // without which the loops that step from block to block could stand still.
    if (!b.U16(at, &length) || length < 6 || at + length > limit || !b.U16(at + 2, &block->valueLength) ||
        !b.U16(at + 4, &block->type))
        return false;
    block->end = at + length;
    std::uint64_t after = 0;
    block->key = Utf16(b, at + 6, block->end, &after);
    block->value = Align4(after);
    // The value length counts UTF-16 units for text and bytes for anything else: 5 means 10 bytes
    // in a block of type 1 and 5 bytes otherwise.
    const std::uint64_t valueBytes = block->type == 1 ? std::uint64_t{block->valueLength} * 2 : block->valueLength;
    block->children = Align4(block->value + valueBytes);
    return block->value <= block->end;
}

// One property list, `size` bytes at `pipl`: version (16 bits), kind (32),
// count (32), then the properties: vendor, key, id, length, and the data
// padded to four bytes.
bool ParseList(const Bytes& b, std::uint64_t pipl, std::uint32_t size, PeMachine machine, FilterList* list,
               std::string* why)
{
    *list = FilterList();
    // The version, kind and count take 2 + 4 + 4 bytes, which puts the count at 6 and the first
    // property at 10.
    if (size < 10) return Fail(why, "its property list lies outside the file");
    std::uint32_t count = 0;
    b.U32(pipl + 6, &count);
    std::uint64_t at = pipl + 10;
    const std::uint64_t end = pipl + size;
    bool haveName = false;
    // The entry point of the file's own machine: "wx86" for 32-bit, "8664" for 64-bit.
    const std::uint32_t keyEntry = machine == PeMachine::x64 ? 0x38363634 : 0x77783836;
    // The count comes from the file, so the loop also stops where less than a property's 16 fixed
    // bytes is left.
    for (std::uint32_t i = 0; i < count && at + 16 <= end; ++i) {
        std::uint32_t key = 0, length = 0;
        // The vendor at 0 and the id at 8 are not read: the key alone decides what a property is.
        b.U32(at + 4, &key);
        b.U32(at + 12, &length);
        const std::uint64_t data = at + 16;
        // The loop's condition holds `data` at or before `end`, so this subtraction cannot wrap.
        if (length > end - data) return Fail(why, "its property list is cut short");
        const std::uint32_t keyName = 0x6E616D65, keyCategory = 0x63617467;  // "name", "catg"
        const std::uint32_t keyMode = 0x6D6F6465, keyEnable = 0x656E626C;    // "mode", "enbl"
        const auto* text = reinterpret_cast<const char*>(b.At(data));
        if (key == keyMode && length >= 2) {
            // Big-endian, mode 0 in the top bit, on every platform.
            list->kinds.haveModes = true;
            // The bytes 0x50 0x00 give 0x5000, which is mode 1 (0x4000) and mode 3 (0x1000): gray
            // and RGB at 8 bits.
            list->kinds.modes = static_cast<std::uint16_t>(b.At(data)[0] << 8 | b.At(data)[1]);
        } else if (key == keyEnable) {
            // strnlen drops the zero and padding counted in the length, and stops at the length
            // when there is no zero.
            list->kinds.enable.assign(text, strnlen(text, length));
        } else if (key == keyName) {
            list->names.name = Pascal(b.At(data), length);
            // An empty name counts as none, and the list is then refused below.
            haveName = !list->names.name.empty();
        } else if (key == keyCategory) {
            list->names.category = Pascal(b.At(data), length);
        } else if (key == keyEntry) {
            list->entryPoint.assign(text, strnlen(text, length));
        }
        // Steps over the data and its padding: a length of 5 moves on by 8 from the data's start.
        at = data + ((std::uint64_t{length} + 3) & ~std::uint64_t{3});
    }
    if (!haveName) return Fail(why, "its property list names no filter");
    // The name reaches the worker's command line: a symbol's letters only.
    for (const char c : list->entryPoint)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '@' && c != '?' && c != '$')
            return Fail(why, "its property list names an entry point that is no symbol's name");
    return true;
}

// Succeeds when at least one property list can be parsed and leaves out those that cannot. Only
// when none can is there a refusal, with the reason of the first.
bool ReadLists(const std::vector<std::uint8_t>& file, std::vector<FilterList>* lists, std::string* why)
{
    lists->clear();
    const Bytes b(file);
    std::vector<ResourceAt> found;
    std::uint32_t timeStamp = 0;
    const auto isPipl = [](const Bytes& bytes, std::uint64_t root, std::uint32_t name) {
        // The high bit says the type is named by text, at this offset from the root, instead of by
        // a number.
        return (name & 0x80000000u) != 0 && IsPiplName(bytes, root + (name & 0x7FFFFFFFu));
    };
    if (!FindResources(file, isPipl, "property list", "it has no property list (PIPL resource)", &found, &timeStamp,
                       why))
        return false;
    std::string machineWhy;
    // An unknown machine is no failure here and its reason is dropped; the result only picks the
    // entry point key that ParseList looks for.
    const PeMachine machine = ReadPeMachine(file.data(), file.size(), &machineWhy);
    std::string first;
    for (const ResourceAt& resource : found) {
        FilterList list;
        std::string listWhy;
        if (ParseList(b, resource.at, resource.size, machine, &list, &listWhy)) lists->push_back(list);
        else if (first.empty()) first = listWhy;
    }
    // `found` was not empty and ParseList gives a reason with each refusal, so `first` has been
    // set when no list was kept.
    if (lists->empty()) return Fail(why, first.c_str());
    return true;
}

// Takes the first list that could be parsed. On failure `names` and `kinds` keep what they held.
bool ReadList(const std::vector<std::uint8_t>& file, FilterNames* names, FilterKinds* kinds, std::string* why)
{
    std::vector<FilterList> lists;
    if (!ReadLists(file, &lists, why)) return false;
    *names = lists.front().names;
    *kinds = lists.front().kinds;
    return true;
}

// Takes the whole file into memory, since the offsets in its headers can point anywhere in it.
bool ReadFile(const std::string& path, std::vector<std::uint8_t>* file, std::string* why)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(why, "cannot be read");
    file->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

bool ReadFilterNames(const std::vector<std::uint8_t>& file, FilterNames* names, std::string* why)
{
    FilterKinds kinds;
    return ReadList(file, names, &kinds, why);
}

bool ReadPropertyList(const std::vector<std::uint8_t>& file, FilterNames* names, FilterKinds* kinds, std::string* why)
{
    return ReadList(file, names, kinds, why);
}

bool ReadPropertyListFrom(const std::string& path, FilterNames* names, FilterKinds* kinds, std::string* why)
{
    std::vector<std::uint8_t> file;
    return ReadFile(path, &file, why) && ReadList(file, names, kinds, why);
}

bool ReadPropertyLists(const std::vector<std::uint8_t>& file, std::vector<FilterList>* lists, std::string* why)
{
    return ReadLists(file, lists, why);
}

bool ReadPropertyListsFrom(const std::string& path, std::vector<FilterList>* lists, std::string* why)
{
    std::vector<std::uint8_t> file;
    return ReadFile(path, &file, why) && ReadLists(file, lists, why);
}

// The match is exact, case included, and the first of several equal names wins. The pointer leads
// into `lists`, so it is good only while that vector lives unchanged.
const FilterList* ListNamed(const std::vector<FilterList>& lists, const std::string& name)
{
    for (const FilterList& list : lists)
        if (list.names.name == name) return &list;
    return nullptr;
}

// Quotes each name and puts a comma between them, as in "Blur", "Sharpen"; no lists give an empty
// text.
std::string ListNames(const std::vector<FilterList>& lists)
{
    std::string names;
    for (const FilterList& list : lists) names += (names.empty() ? "\"" : ", \"") + list.names.name + "\"";
    return names;
}

namespace {

// The index is the host's image mode number, as 1 for gray and 3 for RGB, so the order must stay.
// ModeName also relies on each word ending in "Mode".
const char* const modeWords[] = {
    "BitmapMode", "GrayScaleMode",    "IndexedColorMode",     "RGBMode",       "CMYKMode",   "HSLMode",
    "HSBMode",    "MultichannelMode", "DuotoneMode",          "LabMode",       "Gray16Mode", "RGB48Mode",
    "Lab48Mode",  "CMYK64Mode",       "DeepMultichannelMode", "Duotone16Mode", "RGB96Mode",  "Gray32Mode"};
constexpr int modeCount = static_cast<int>(sizeof modeWords / sizeof modeWords[0]);

// A value of the condition: a number, or a word such as RGBMode.
struct Value {
    bool number = true;
    long long n = 0;
    std::string word;
    // A number and a word are simply unequal; comparing them is no error.
    bool operator==(const Value& o) const { return number == o.number && (number ? n == o.n : word == o.word); }
};

// Recursive descent over the condition; any surprise sets `bad`.
class Condition {
public:
    Condition(const std::string& text, const PictureKind& kind) : text_(text), kind_(kind) {}

    // Gives 1 or 0 for a condition that holds or does not, and -1 for one that cannot be judged: a
    // syntax error, an unknown word, text left over, or a bare word such as RGBMode as the result.
    int Result()
    {
        const Value v = Or();
        Space();
        if (bad_ || at_ != text_.size() || !v.number) return -1;
        return v.n != 0 ? 1 : 0;
    }

private:
    void Space()
    {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    // Skips spaces and takes the token if it comes next; otherwise only the spaces are used up. It
    // matches a mere prefix, so where one token begins another the longer must be tried first.
    bool Eat(const char* token)
    {
        Space();
        const std::size_t n = std::strlen(token);
        if (text_.compare(at_, n, token) != 0) return false;
        at_ += n;
        return true;
    }
    Value Number(long long n) const
    {
        Value v;
        v.n = n;
        return v;
    }
    // The grammar runs from loosest to tightest binding, Or, And, Compare, Unary, Primary, each
    // calling the next. So 1 || 0 && 0 groups the right-hand pair first and gives 1.
    Value Or()
    {
        Value v = And();
        while (!bad_ && Eat("||")) {
            // The right side is parsed even when the left has settled the result, because the text
            // must be read past it. An unknown word there therefore still makes the condition
            // unjudged.
            const Value w = And();
            v = Number(Truth(v) || Truth(w));
        }
        return v;
    }
    Value And()
    {
        Value v = Compare();
        while (!bad_ && Eat("&&")) {
            const Value w = Compare();
            v = Number(Truth(v) && Truth(w));
        }
        return v;
    }
    Value Compare()
    {
        const Value v = Unary();
        // The two-character operators come first, or "<" would match the start of "<=". Only one
        // comparison is taken: in 1 < 2 < 3 the second is left over, and Result gives -1.
        for (const char* op : {"==", "!=", "<=", ">=", "<", ">"}) {
            if (!Eat(op)) continue;
            const Value w = Unary();
            const std::string o = op;
            if (o == "==") return Number(v == w);
            if (o == "!=") return Number(!(v == w));
            // Words can be tested for equality, as in PSHOP_ImageMode == RGBMode, but they have no
            // order.
            if (!v.number || !w.number) bad_ = true;
            if (o == "<=") return Number(v.n <= w.n);
            if (o == ">=") return Number(v.n >= w.n);
            if (o == "<") return Number(v.n < w.n);
            return Number(v.n > w.n);
        }
        return v;
    }
    Value Unary()
    {
        // Binds tighter than a comparison, so !0 == 1 reads as (!0) == 1 and holds.
        if (Eat("!")) return Number(!Truth(Unary()));
        return Primary();
    }
    // A word has no truth value. It gives false here, but the mark it leaves makes the whole
    // condition unjudged.
    bool Truth(const Value& v)
    {
        if (!v.number) bad_ = true;
        return v.n != 0;
    }
    Value Primary()
    {
        Space();
        if (Eat("(")) {
            const Value v = Or();
            if (!Eat(")")) bad_ = true;
            return v;
        }
        if (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
            long long n = 0;
            // The bound keeps n * 10 well inside a long long. Digits beyond it stay unread, and as
            // nothing in the grammar can take them there, the result is -1.
            while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])) && n < (1LL << 40))
                n = n * 10 + (text_[at_++] - '0');
            return Number(n);
        }
        std::string word;
        while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_'))
            word += text_[at_++];
        if (word.empty()) {
            bad_ = true;
            return {};
        }
        if (word == "in" || word == "min" || word == "max") return Call(word);
        return Named(word);
    }
    // in (x, a, b, ...): x is one of the rest; min and max of their arguments.
    Value Call(const std::string& name)
    {
        if (!Eat("(")) {
            bad_ = true;
            return {};
        }
        // Each argument is a full expression of its own. Fewer than two are refused, as `in` needs
        // a value and something to compare it with.
        std::vector<Value> args = {Or()};
        while (!bad_ && Eat(",")) args.push_back(Or());
        if (!Eat(")") || args.size() < 2) bad_ = true;
        if (bad_) return {};
        if (name == "in") {
            // For an RGB picture, in (PSHOP_ImageMode, GrayScaleMode, RGBMode) matches at the
            // second candidate and gives 1.
            for (std::size_t i = 1; i < args.size(); ++i)
                if (args[i] == args[0]) return Number(1);
            return Number(0);
        }
        Value best = args[0];
        // Starts again at the first argument, which `best` already holds, so that it too is tested
        // for being a number.
        for (const Value& a : args) {
            if (!a.number) bad_ = true;
            if (name == "min" ? a.n < best.n : a.n > best.n) best = a;
        }
        return best;
    }
    Value Named(const std::string& word)
    {
        if (word == "true") return Number(1);
        if (word == "false") return Number(0);
        if (word == "PSHOP_ImageMode") {
            Value v;
            v.number = false;
            // A mode outside the table becomes "?", which equals no word a condition can spell,
            // since those are made of letters, digits and underscores.
            v.word = kind_.mode >= 0 && kind_.mode < modeCount ? modeWords[kind_.mode] : "?";
            return v;
        }
        if (word == "PSHOP_ImageDepth") return Number(kind_.depth);
        if (word == "PSHOP_HasTransparencyMask") return Number(kind_.transparency);
        if (word == "PSHOP_HasSelectionMask") return Number(kind_.selection);
        if (word == "PSHOP_HasLayerMask") return Number(0);
        if (word == "PSHOP_IsTargetComposite") return Number(0);
        // Modes 1 and 10 are gray at 8 and 16 bits; any other counts as three colours. Gray with
        // transparency thus has 1 target channel and 2 true ones.
        const int colours = kind_.mode == 1 || kind_.mode == 10 ? 1 : 3;
        if (word == "PSHOP_NumTargetChannels") return Number(colours);
        if (word == "PSHOP_NumTrueChannels") return Number(colours + (kind_.transparency ? 1 : 0));
        if (word == "PSHOP_ImageWidth") return Number(kind_.width);
        if (word == "PSHOP_ImageHeight") return Number(kind_.height);
        // A mode's word stands for itself, so that it can be compared with PSHOP_ImageMode.
        for (const char* mode : modeWords)
            if (word == mode) {
                Value v;
                v.number = false;
                v.word = word;
                return v;
            }
        bad_ = true;  // a variable or word of a host we do not play
        return {};
    }

    // References to the caller's objects, so a Condition must not outlive the text and kind it was
    // made from.
    const std::string& text_;
    const PictureKind& kind_;
    std::size_t at_ = 0;
    // Once set it stays set: it ends the operator loops and turns the result into -1.
    bool bad_ = false;
};

}  // namespace

int EvaluateEnable(const std::string& condition, const PictureKind& kind)
{
    return Condition(condition, kind).Result();
}

// The enable condition outranks the mode bits, which count only when there is no condition or it
// cannot be judged.
bool TakesPicture(const FilterKinds& list, const PictureKind& kind)
{
    if (!list.enable.empty()) {
        const int says = EvaluateEnable(list.enable, kind);
        if (says >= 0) return says == 1;
    }
    // Without mode bits, or for a mode that 16 bits cannot show, nothing speaks against the
    // picture and it is accepted.
    if (!list.haveModes || kind.mode < 0 || kind.mode > 15) return true;
    // Mode 0 is the top bit, so mode 11 tests 0x0010.
    return (list.modes & (0x8000u >> kind.mode)) != 0;
}

std::string ModeName(int mode)
{
    switch (mode) {
        case 1:
            return "Gray";
        case 3:
            return "RGB";
        case 10:
            return "Gray 16-bit";
        case 11:
            return "RGB 16-bit";
        default:
            if (mode >= 0 && mode < modeCount) {
                const std::string word = modeWords[mode];
                // Cuts the closing "Mode", so CMYKMode becomes CMYK.
                return word.substr(0, word.size() - 4);
            }
            return "mode " + std::to_string(mode);
    }
}

// Tries the four kinds on the picture at hand, keeping its size and its other properties, since a
// condition may depend on those as well.
std::string TakenModes(const FilterKinds& list, const PictureKind& kind)
{
    std::string names;
    for (const int mode : {1, 10, 3, 11}) {
        PictureKind k = kind;
        k.mode = mode;
        // The depth must follow the mode, because a condition can test PSHOP_ImageDepth.
        k.depth = mode == 10 || mode == 11 ? 16 : 8;
        if (TakesPicture(list, k)) names += (names.empty() ? "" : ", ") + ModeName(mode);
    }
    return names.empty() ? "none of gray and RGB, 8- or 16-bit" : names;
}

// An empty text means the picture is accepted. With mode bits 0x5000 and no condition, a 16-bit
// RGB picture is refused with "Gray, RGB" as the kinds taken.
std::string KindRefusal(const FilterKinds& list, const PictureKind& kind)
{
    if (TakesPicture(list, kind)) return "";
    return "it is " + ModeName(kind.mode) + ", and the plug-in's property list takes only " + TakenModes(list, kind) +
           " pictures";
}

bool ReadFilterNamesFrom(const std::string& path, FilterNames* names, std::string* why)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(why, "cannot be read");
    // The parentheses round the first iterator keep this from being read as the declaration of a
    // function.
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ReadFilterNames(file, names, why);
}

bool ReadFilterCredits(const std::vector<std::uint8_t>& file, FilterCredits* credits)
{
    *credits = FilterCredits();
    const Bytes b(file);
    ResourceAt found;
    std::string why;
    const auto isVersion = [](const Bytes&, std::uint64_t, std::uint32_t name) { return name == 16; };  // RT_VERSION
    const bool have = FindResource(file, isVersion, "version resource", "no version resource", &found, &why);
    if (found.timeStamp != 0) {
        // Link times before 1995 or in the future are hashes (reproducible builds), not dates.
        const std::time_t t = found.timeStamp;
        std::tm day = {};
        char text[16];
        // The added 86400 seconds let through a link time up to a day ahead of this clock. The day
        // is taken in UTC, so it does not depend on the local time zone.
        if (t > 788918400 && t < std::time(nullptr) + 86400 && gmtime_r(&t, &day) != nullptr &&
            std::strftime(text, sizeof text, "%Y-%m-%d", &day) > 0)
            credits->date = text;
    }
    if (!have) return false;
    // VS_VERSION_INFO, then StringFileInfo, then one table per language, then the strings.
    const std::uint64_t limit = found.at + found.size;
    VersionBlock top;
    if (!ReadBlock(b, found.at, limit, &top) || top.key != "VS_VERSION_INFO") return false;
    // Blocks follow one another on multiples of four. ReadBlock accepts none shorter than 6 bytes,
    // so each round moves forward.
    for (std::uint64_t at = top.children; at < top.end;) {
        VersionBlock info;
        if (!ReadBlock(b, at, top.end, &info)) break;
        if (info.key == "StringFileInfo") {
            VersionBlock table;
            // Only the first language's table is read. The test of `children` comes first because
            // a block without any can point past its own end.
            if (info.children < info.end && ReadBlock(b, info.children, info.end, &table)) {
                for (std::uint64_t s = table.children; s < table.end;) {
                    VersionBlock text;
                    if (!ReadBlock(b, s, table.end, &text)) break;
                    std::uint64_t after = 0;
                    // A string without a value gives an empty text, so whatever follows its key is
                    // not taken for one.
                    const std::string value = text.valueLength > 0 ? Utf16(b, text.value, text.end, &after) : "";
                    if (text.key == "CompanyName") credits->author = value;
                    if (text.key == "LegalCopyright") credits->copyright = value;
                    s = Align4(text.end);
                }
            }
        }
        at = Align4(info.end);
    }
    return !credits->author.empty() || !credits->copyright.empty();
}

bool ReadFilterCreditsFrom(const std::string& path, FilterCredits* credits)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ReadFilterCredits(file, credits);
}

}  // namespace matteforger
