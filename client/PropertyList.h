// A filter plug-in's name and category as its property list (the PIPL
// resource) gives them, read from the file on Linux: hosts build their
// filter menus from these two properties. Also its credits, from its
// version resource.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace matteforger {

struct FilterNames {
    std::string category, name;
};

// `file` holds the whole module. False with the reason when it is no PE
// module, has no property list, or the list lacks a name.
// A list without a category gets an empty one.
bool ReadFilterNames(const std::vector<std::uint8_t>& file, FilterNames* names, std::string* why);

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

}  // namespace matteforger
