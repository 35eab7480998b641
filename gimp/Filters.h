// Which filters the GIMP plug-in offers: ours, and every filter of every
// .8bf in the folders MATTEFORGER_FILTERS and gimprc's matteforger-filters
// name, each under a procedure name of its own, in the menu its property
// list names and for the image types it takes, with an About entry of its
// own. No GIMP calls: both GIMP fronts share it (the front reads gimprc).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "client/PeMachine.h"
#include "client/PropertyList.h"

namespace matteforger::gimpfront {

inline const std::string filterProcedure = "plug-in-matteforger";
inline const std::string aboutProcedure = "plug-in-matteforger-about";
// GIMP orders a menu by label, so the About entry goes to GIMP's Help menu
// and the filter stands first in its own.
inline const std::string aboutMenu = "<Image>/Help";
// Other filter plug-ins: this prefix and a name made from the file's (and
// the filter's, when the file holds several); their About entries the
// other prefix and the same name, in a menu of their own under Help.
inline const std::string otherPrefix = "plug-in-matteforger-8bf-";
inline const std::string otherAboutPrefix = "plug-in-matteforger-about-8bf-";
inline const std::string otherAboutMenu = "<Image>/Help/About Filters";
// The gimprc setting that names more filter folders, as MATTEFORGER_FILTERS does.
inline const std::string foldersSetting = "matteforger-filters";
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

// The install prefix P of a plug-in at P/lib/gimp/V/plug-ins/NAME/NAME, as
// an install puts it, or at P/lib/TRIPLET/gimp/V/plug-ins/NAME/NAME, where
// Debian's GIMP 3 looks.
std::filesystem::path PrefixOfPlugin(const std::filesystem::path& executable);

// The install prefix this plug-in stands in.
std::filesystem::path Prefix();

struct FilterFolder {
    std::filesystem::path path;
    std::string source;  // where it was named, for notices
};

// The filter folders: MATTEFORGER_FILTERS's first, then those of gimprc's
// matteforger-filters (`gimprcValue`, as the front read it), each list
// separated by colons as GIMP's own paths are; a folder named twice counts
// once. Both lists are used: where two filters clash, the first found wins.
std::vector<FilterFolder> FilterFolders(const std::string& gimprcValue);

struct OtherFilter {
    std::string procedure, file;
    FilterNames names;
    FilterKinds kinds;       // what its property list takes
    std::string imageTypes;  // GIMP's image types for them
    std::string entryPoint;  // empty: PluginMain
    PeMachine machine = PeMachine::unknown;
    FilterCredits credits;  // from its version resource, where it has one
};

// Procedure names allow letters, digits and dashes: made from the file's
// name, and the filter's after it when the file holds several.
std::string ProcedureFor(const std::filesystem::path& file, const std::string& filter = "");
// The About entry's procedure for a filter's.
std::string AboutProcedureFor(const std::string& procedure);

// Every filter of every .8bf in `folders` that has a property list, ours
// left out (it has its own entry), each under its own procedure name. Of a
// 32-bit and a 64-bit build of one filter (the same name and category) the
// 64-bit one is offered. With `notices`, a sentence for each folder that
// cannot be read or is refused, each file left out for another reason (no
// property list, a name already taken, no image type GIMP has) and each
// other build skipped.
std::vector<OtherFilter> OtherFilters(const std::vector<FilterFolder>& folders,
                                      std::vector<std::string>* notices = nullptr);

// GIMP's image types ("RGB*, GRAY", ...) of the layers a filter whose
// property list says `kinds` may be offered for: gray and RGB, each with
// and without alpha, at any depth it takes. Empty when it takes none.
std::string ImageTypesFor(const FilterKinds& kinds);

// What a layer is to a filter's property list: gray or RGB, with or without
// alpha, 8 bits or deeper (the host gets 16 bits), a selection or not.
PictureKind LayerKind(bool gray, bool alpha, bool deep, bool selection, long width, long height);

// Why such a layer is refused by the filter (its image types cannot say
// every condition: depth, size, selection), for the message; empty when taken.
std::string LayerRefusal(const FilterKinds& kinds, const PictureKind& layer);

// The text an About entry shows when no box can be shown (no display, not
// interactive): what the procedure browser shows of it.
std::string AboutText(const OtherFilter& filter);

// The procedure browser's help for our filter (`name`) and the words on
// colours every filter's help ends with.
std::string FilterHelp(const std::string& name);
std::string ColoursHelp();

// The menu a filter's category puts it in.
std::string MenuFor(const FilterNames& names);

}  // namespace matteforger::gimpfront
