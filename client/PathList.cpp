/*
 * Cuts a string at its colons and keeps empty entries: "a::b" gives three, the middle one empty,
 * and "a:" gives two.
 */
#include "client/PathList.h"

namespace matteforger {

std::vector<std::string> SplitPathList(const std::string& list)
{
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = list.find(':', start);
        entries.push_back(list.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) return entries;
        start = colon + 1;
    }
}

}  // namespace matteforger
