// -o with a pattern: one output name per input, made from the input's
// name, folder and place in the list. Names only; where they lead and
// whether they may be written is Outputs.h's business.
#pragma once

#include <string>
#include <vector>

namespace matteforger {

// Whether -o's name (save options already split off) is a pattern: any '%'
// makes it one, so a literal percent is written %%.
bool IsOutputPattern(const std::string& name);

// Each input's output under `pattern`:
//   %s  the input's file name without its last suffix ("a/b.x.png": b.x)
//   %d  its folder as given ("a/b.png": a; "b.png": .)
//   %n  its place among the inputs, from 1, zero-padded to the width of
//       the last one's (1..9; 01..12), so the names sort as the inputs
//   %%  a percent sign
// Standard input ('-') has no name or folder: only %n and %% apply to it.
// False with the reason when a '%' is followed by anything else, when an
// input has no name for %s, or when two inputs would map to one name
// (compared with "." parts and repeated slashes taken out; links and ".."
// are for the caller, who sees the files).
bool ExpandOutputPattern(const std::vector<std::string>& inputs, const std::string& pattern,
                         std::vector<std::string>* names, std::string* why);

}  // namespace matteforger
