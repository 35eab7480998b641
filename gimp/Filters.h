// Which filters the GIMP plug-in offers: ours, and every .8bf in the folders
// MATTEFORGER_FILTERS names, each under a procedure name of its own and in
// the menu its property list names. No GIMP calls: both GIMP fronts share it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "client/PropertyList.h"

namespace matteforger::gimpfront {

inline const std::string filterProcedure = "plug-in-matteforger";
inline const std::string aboutProcedure = "plug-in-matteforger-about";
// GIMP orders a menu by label, so the About entry goes to GIMP's Help menu
// and the filter stands first in its own.
inline const std::string aboutMenu = "<Image>/Help";
// Other filter plug-ins: this prefix and a name made from the file's.
inline const std::string otherPrefix = "plug-in-matteforger-8bf-";
// Our work folders are named for the plug-in and its process.
inline const std::string workFolderOwner = "gimp";
// A worker that takes longer than this (seconds; gimprc's
// matteforger-timeout changes it, 0 for no limit) is taken for hung.
constexpr double defaultTimeout = 600;
// How long a worker that is done waits for the next filter call (a user's
// second try comes later than a batch's next picture);
// MATTEFORGER_IDLE_SECONDS changes it, 0 keeps none.
constexpr int gimpIdleSeconds = 60;
// The progress bar's words while Wine is set up for the first run.
inline const std::string firstRunText = "Setting up Wine for " MF_NAME "'s first run (once, a minute at most)";

// The install prefix this plug-in stands in.
std::filesystem::path Prefix();

// The folders MATTEFORGER_FILTERS names, separated by colons as GIMP's own
// paths are.
std::vector<std::filesystem::path> FilterFolders();

struct OtherFilter {
    std::string procedure, file;
    FilterNames names;
    FilterCredits credits;  // from its version resource, where it has one
};

// Procedure names allow letters, digits and dashes.
std::string ProcedureFor(const std::filesystem::path& file);

// Every .8bf in the named folders that has a property list, ours left out
// (it has its own entry), each under its own procedure name. With
// `notices`, a sentence for each folder that cannot be read and each file
// left out for another reason (no property list, a name already taken).
std::vector<OtherFilter> OtherFilters(std::vector<std::string>* notices = nullptr);

// The procedure browser's help for our filter (`name`) and the words on
// colours every filter's help ends with.
std::string FilterHelp(const std::string& name);
std::string ColoursHelp();

// The menu a filter's category puts it in.
std::string MenuFor(const FilterNames& names);

}  // namespace matteforger::gimpfront
