// Lists of folders written as PATH is: separated by colons.
#pragma once

#include <string>
#include <vector>

namespace matteforger {

// The entries of `list` in order. An empty entry stays empty: PATH reads it
// as the current folder, other lists skip it.
std::vector<std::string> SplitPathList(const std::string& list);

}  // namespace matteforger
