// A filter plug-in's name and category as its property list (the PIPL
// resource) gives them, read from the file on Linux: hosts build their
// filter menus from these two properties. Also the picture kinds it takes
// (its image-mode flags and its enabling condition), its entry point and
// its credits, from its version resource. A file may hold several property
// lists: several filters, each with its own entry point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace matteforger {

struct FilterNames {
    std::string category, name;
};

// The picture kinds it takes, as its property list says.
struct FilterKinds {
    // The mode flags: mode n is bit 0x8000 >> n (modes 0..15).
    bool haveModes = false;
    std::uint16_t modes = 0;
    std::string enable;  // the enabling condition; empty when there is none
};

// What an enabling condition is asked about one picture.
struct PictureKind {
    int mode = 3;  // the host's image mode (RGBColor)
    int depth = 8;
    bool transparency = false;
    bool selection = false;
    long width = 0, height = 0;
};

// 1 when `condition` holds for `kind`, 0 when not, -1 when it cannot be
// evaluated (a word or a form we do not know).
int EvaluateEnable(const std::string& condition, const PictureKind& kind);

// The filter takes such a picture: its condition says so when it can be
// evaluated, else its mode flags (none: any picture).
bool TakesPicture(const FilterKinds& list, const PictureKind& kind);

// "RGB", "Gray 16-bit", ... for a host image mode; "mode N" for others.
std::string ModeName(int mode);

// The kinds the command can hand over (gray and RGB, 8- and 16-bit) that
// the filter takes, named, for a picture otherwise like `kind`.
std::string TakenModes(const FilterKinds& list, const PictureKind& kind);

// Why the filter does not take such a picture, worded for a message ("it
// is RGB 16-bit, and the plug-in's property list takes only RGB
// pictures"); empty when it takes it.
std::string KindRefusal(const FilterKinds& list, const PictureKind& kind);

// One filter of a file.
struct FilterList {
    FilterNames names;
    FilterKinds kinds;
    std::string entryPoint;  // for the file's own machine; empty when the list names none
};

// Every property list of the module, in the order of its resource ids. False
// with the reason (as below) when none names a filter.
bool ReadPropertyLists(const std::vector<std::uint8_t>& file, std::vector<FilterList>* lists, std::string* why);
bool ReadPropertyListsFrom(const std::string& path, std::vector<FilterList>* lists, std::string* why);

// The list of the filter named `name`, or null.
const FilterList* ListNamed(const std::vector<FilterList>& lists, const std::string& name);
// Their names, quoted and separated by commas, for a message.
std::string ListNames(const std::vector<FilterList>& lists);

// `file` holds the whole module; the first property list counts. False with the reason when it is no PE
// module, has no property list, or the list lacks a name.
// A list without a category gets an empty one.
bool ReadFilterNames(const std::vector<std::uint8_t>& file, FilterNames* names, std::string* why);

// The names and the kinds of pictures it takes.
bool ReadPropertyList(const std::vector<std::uint8_t>& file, FilterNames* names, FilterKinds* kinds, std::string* why);

// The same for a file on disk.
bool ReadFilterNamesFrom(const std::string& path, FilterNames* names, std::string* why);

// Who made a filter, for GIMP's procedure browser: the company and copyright
// of its version resource, and the day it was linked (when the PE header
// holds a plausible time). False when the module has neither text.
struct FilterCredits {
    std::string author, copyright, date;
};
bool ReadFilterCredits(const std::vector<std::uint8_t>& file, FilterCredits* credits);
bool ReadFilterCreditsFrom(const std::string& path, FilterCredits* credits);

// The names and the kinds of pictures it takes from a file on disk.
bool ReadPropertyListFrom(const std::string& path, FilterNames* names, FilterKinds* kinds, std::string* why);

}  // namespace matteforger
