#include "client/PropertyList.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace matteforger {

namespace {

// Little-endian reads that answer false past the end instead of reading it.
class Bytes {
public:
    explicit Bytes(const std::vector<std::uint8_t>& data) : data_(data) {}
    bool U16(std::uint64_t at, std::uint32_t* v) const
    {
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
    bool Has(std::uint64_t at, std::uint64_t n) const { return at <= data_.size() && n <= data_.size() - at; }
    const std::uint8_t* At(std::uint64_t at) const { return data_.data() + at; }

private:
    const std::vector<std::uint8_t>& data_;
};

struct Section {
    std::uint32_t rva, size, fileAt;
};

// The PIPL type's entry among the resource types: windres keeps the name
// upper-cased, other tools as written; hosts compare without case.
bool IsPiplName(const Bytes& b, std::uint64_t at)
{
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

std::string Pascal(const std::uint8_t* p, std::uint32_t room)
{
    if (room == 0) return "";
    const std::uint32_t n = p[0] < room ? p[0] : room - 1;
    return std::string(reinterpret_cast<const char*>(p + 1), n);
}

bool Fail(std::string* why, const char* what)
{
    *why = what;
    return false;
}

}  // namespace

bool ReadFilterNames(const std::vector<std::uint8_t>& file, FilterNames* names, std::string* why)
{
    const Bytes b(file);
    std::uint32_t peAt, signature, sections, optionalSize, magic;
    if (file.size() < 64 || file[0] != 'M' || file[1] != 'Z' || !b.U32(0x3C, &peAt) || !b.U32(peAt, &signature) ||
        signature != 0x00004550)
        return Fail(why, "not a Windows module");
    if (!b.U16(peAt + 6, &sections) || !b.U16(peAt + 20, &optionalSize) || !b.U16(peAt + 24, &magic))
        return Fail(why, "its PE header is cut short");
    const std::uint64_t optional = peAt + 24;
    const std::uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
    std::uint32_t resourceRva = 0, resourceSize = 0;
    if (magic != 0x10B && magic != 0x20B) return Fail(why, "its PE header is of no known kind");
    if (directories + 3 * 8 > optional + optionalSize || !b.U32(directories + 2 * 8, &resourceRva) ||
        !b.U32(directories + 2 * 8 + 4, &resourceSize) || resourceRva == 0)
        return Fail(why, "it has no resources, so no property list");
    std::vector<Section> table;
    const std::uint64_t sectionAt = optional + optionalSize;
    for (std::uint32_t i = 0; i < sections; ++i) {
        Section s;
        std::uint32_t virtualSize, rawSize;
        const std::uint64_t at = sectionAt + 40ull * i;
        if (!b.U32(at + 8, &virtualSize) || !b.U32(at + 12, &s.rva) || !b.U32(at + 16, &rawSize) ||
            !b.U32(at + 20, &s.fileAt))
            return Fail(why, "its section table is cut short");
        s.size = rawSize < virtualSize ? rawSize : virtualSize;
        table.push_back(s);
    }
    auto fileAt = [&](std::uint32_t rva, std::uint32_t size, std::uint64_t* at) {
        for (const Section& s : table)
            if (rva >= s.rva && rva - s.rva < s.size && size <= s.size - (rva - s.rva)) {
                *at = std::uint64_t{s.fileAt} + (rva - s.rva);
                return b.Has(*at, size);
            }
        return false;
    };
    std::uint64_t root;
    if (!fileAt(resourceRva, 16, &root)) return Fail(why, "its resources lie outside the file");

    // Three levels: type, then id, then language; the first entry of each
    // level below the type is the one hosts load.
    auto entries = [&](std::uint64_t dir, std::uint32_t* named, std::uint32_t* ids) {
        return b.U16(dir + 12, named) && b.U16(dir + 14, ids);
    };
    std::uint32_t named, ids, target = 0;
    if (!entries(root, &named, &ids)) return Fail(why, "its resource directory is cut short");
    for (std::uint32_t i = 0; i < named; ++i) {
        std::uint32_t name, offset;
        const std::uint64_t e = root + 16 + 8ull * i;
        if (!b.U32(e, &name) || !b.U32(e + 4, &offset)) break;
        if ((name & 0x80000000u) && IsPiplName(b, root + (name & 0x7FFFFFFFu))) {
            target = offset;
            break;
        }
    }
    std::uint64_t dir = root;
    for (int level = 0; level < 2; ++level) {
        if (!(target & 0x80000000u)) return Fail(why, "it has no property list (PIPL resource)");
        dir = root + (target & 0x7FFFFFFFu);
        if (!entries(dir, &named, &ids) || named + ids == 0 || !b.U32(dir + 16 + 4, &target))
            return Fail(why, "its property list's resource entry is damaged");
    }
    std::uint32_t dataRva, dataSize;
    if ((target & 0x80000000u) || !b.U32(root + target, &dataRva) || !b.U32(root + target + 4, &dataSize))
        return Fail(why, "its property list's resource entry is damaged");
    std::uint64_t pipl;
    if (!fileAt(dataRva, dataSize, &pipl) || dataSize < 10) return Fail(why, "its property list lies outside the file");

    // version (16 bits), kind (32), count (32), then the properties: vendor,
    // key, id, length, and the data padded to four bytes.
    std::uint32_t count = 0;
    b.U32(pipl + 6, &count);
    std::uint64_t at = pipl + 10;
    const std::uint64_t end = pipl + dataSize;
    bool haveName = false;
    *names = FilterNames();
    for (std::uint32_t i = 0; i < count && at + 16 <= end; ++i) {
        std::uint32_t key = 0, length = 0;
        b.U32(at + 4, &key);
        b.U32(at + 12, &length);
        const std::uint64_t data = at + 16;
        if (length > end - data) return Fail(why, "its property list is cut short");
        const std::uint32_t keyName = 0x6E616D65, keyCategory = 0x63617467;  // "name", "catg"
        if (key == keyName) {
            names->name = Pascal(b.At(data), length);
            haveName = !names->name.empty();
        } else if (key == keyCategory) {
            names->category = Pascal(b.At(data), length);
        }
        at = data + ((std::uint64_t{length} + 3) & ~std::uint64_t{3});
    }
    if (!haveName) return Fail(why, "its property list names no filter");
    return true;
}

bool ReadFilterNamesFrom(const std::string& path, FilterNames* names, std::string* why)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(why, "cannot be read");
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ReadFilterNames(file, names, why);
}

}  // namespace matteforger
