/*
 * Turns a list of folders into the filters the plug-in can offer, along with the names, menus,
 * image types and texts that go with them. Folders come in order of preference, and the search
 * drops a file or filter at the first test it fails, leaving a notice where a reason is worth
 * telling. Since results are compared with those already found, the order of folders and files
 * decides who keeps a contested name. Image types are worked out from the same property-list kinds
 * that later judge a real layer, so the offer is broad and the refusal exact. Nothing is cached
 * between calls.
 */
#include "gimp/Filters.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

#include "client/InstallLayout.h"
#include "client/PathList.h"
#include "client/TrustedPath.h"
#include "client/WorkerSetup.h"

namespace matteforger::gimpfront {

// Tells the two layouts apart by one folder name. In P/lib/gimp/... the folder above gimp is lib,
// so gimpLevels steps reach P; in P/lib/TRIPLET/gimp/... it is TRIPLET, so one more step is
// needed. gimpLevels must stay in step with the install layout.
std::filesystem::path PrefixOfPlugin(const std::filesystem::path& executable)
{
    // The folder that holds gimp/: lib itself, or a multiarch folder in it.
    const bool multiarch = PrefixAbove(executable, gimpLevels - 1).filename() != "lib";
    return PrefixAbove(executable, gimpLevels + (multiarch ? 1 : 0));
}

std::filesystem::path Prefix() { return PrefixOfPlugin(OwnExecutable()); }

std::vector<FilterFolder> FilterFolders(const std::string& gimprcValue)
{
    std::vector<FilterFolder> folders;
    std::vector<std::filesystem::path> seen;
    // Called once per list with `seen` shared between the calls, so a folder named in both lists
    // keeps its first place and its first source.
    auto add = [&](const std::string& list, const std::string& source) {
        for (const std::string& folder : SplitPathList(list)) {
            if (folder.empty()) continue;
            std::error_code error;
            // The resolved path serves only for comparing: links and ".." are followed, so two
            // spellings of one folder match. The entry itself keeps the spelling the user gave,
            // which is what notices show.
            std::filesystem::path same = std::filesystem::weakly_canonical(folder, error);
            // The root has no filename either, but must not be shortened, hence the second test.
            if (!same.has_filename() && same != same.root_path()) same = same.parent_path();  // "/a/" is "/a"
            if (std::find(seen.begin(), seen.end(), same) != seen.end()) continue;
            seen.push_back(same);
            folders.push_back({folder, source});
        }
    };
    if (const char* list = std::getenv("MATTEFORGER_FILTERS")) add(list, "MATTEFORGER_FILTERS");
    add(gimprcValue, "gimprc's " + foldersSetting);
    return folders;
}

namespace {

// Works byte by byte and does not merge dashes: "My Filter 2.1" becomes "my-filter-2-1". Different
// texts can give the same result ("a b" and "a-b"), so OtherFilters has to check for clashes.
std::string Slug(const std::string& text)
{
    std::string name;
    for (const char c : text)
        name += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '-';
    return name;
}

}  // namespace

// "Sharpen.8bf" alone gives "plug-in-matteforger-8bf-sharpen"; with the filter "Edge Glow" it
// gives "plug-in-matteforger-8bf-sharpen-edge-glow". The folder plays no part, so equal file names
// in two folders clash.
std::string ProcedureFor(const std::filesystem::path& file, const std::string& filter)
{
    return otherPrefix + Slug(file.stem().string()) + (filter.empty() ? "" : "-" + Slug(filter));
}

std::string AboutProcedureFor(const std::string& procedure)
{
    // rfind from position 0 is a starts-with test. The prefix is swapped, not added to:
    // "plug-in-matteforger-8bf-sharpen" becomes "plug-in-matteforger-about-8bf-sharpen". A name
    // without the prefix is appended whole.
    return otherAboutPrefix + procedure.substr(procedure.rfind(otherPrefix, 0) == 0 ? otherPrefix.size() : 0);
}

PictureKind LayerKind(bool gray, bool alpha, bool deep, bool selection, long width, long height)
{
    PictureKind kind;
    // The mode depends on the depth as well as on the colour model, so this line and the next must
    // agree: deep gray is mode 10 with depth 16, 8-bit gray mode 1 with depth 8.
    kind.mode = gray ? (deep ? 10 : 1) : (deep ? 11 : 3);
    kind.depth = deep ? 16 : 8;
    kind.transparency = alpha;
    kind.selection = selection;
    kind.width = width;
    kind.height = height;
    return kind;
}

std::string ImageTypesFor(const FilterKinds& kinds)
{
    // A layer of a size any filter takes; the size itself is checked at the run.
    constexpr long side = 1024;
    // One accepted combination of depth and selection is enough. A filter that insists on a
    // selection is therefore still offered, and LayerRefusal turns down a layer without one.
    auto takes = [&](bool gray, bool alpha) {
        for (const bool deep : {false, true})
            for (const bool selection : {false, true})
                if (TakesPicture(kinds, LayerKind(gray, alpha, deep, selection, side, side))) return true;
        return false;
    };
    std::string types;
    for (const bool gray : {false, true}) {
        const std::string base = gray ? "GRAY" : "RGB";
        const bool plain = takes(gray, false), withAlpha = takes(gray, true);
        // The star stands for both forms. A filter taking RGB with and without alpha but gray only
        // without it gives "RGB*, GRAY"; one taking only RGB with alpha gives "RGBA".
        const std::string type = plain && withAlpha ? base + "*" : plain ? base : withAlpha ? base + "A" : "";
        if (!type.empty()) types += (types.empty() ? "" : ", ") + type;
    }
    return types;
}

std::string LayerRefusal(const FilterKinds& kinds, const PictureKind& layer)
{
    const std::string refusal = KindRefusal(kinds, layer);
    return refusal.empty() ? "" : "cannot filter this layer: " + refusal;
}

std::vector<OtherFilter> OtherFilters(const std::vector<FilterFolder>& folders, std::vector<std::string>* notices)
{
    std::vector<OtherFilter> found;
    auto tell = [notices](const std::string& text) {
        if (notices != nullptr) notices->push_back(text);
    };
    std::error_code error;
    // Resolved once here so that a link to our own plug-in is recognised below, whatever folder it
    // lies in.
    const std::filesystem::path ours = std::filesystem::weakly_canonical(DefaultPlugin(Prefix()), error);
    for (const FilterFolder& folder : folders) {
        std::vector<std::filesystem::path> files;
        const std::string where = "the filter folder " + folder.path.string() + " in " + folder.source;
        // Filters run as the user: only from folders no one else may change.
        if (const std::string why = UntrustedReason(folder.path.string(), PathKind::folder, geteuid()); !why.empty()) {
            tell(where + " is not used: " + why);
            continue;
        }
        std::filesystem::directory_iterator entries(folder.path, error);
        if (error) {
            tell(where + " cannot be read (" + error.message() + "); its filters are not offered");
            continue;
        }
        for (const auto& entry : entries) {
            std::string suffix = entry.path().extension().string();
            // Lowercased so that "NAME.8BF" is found too.
            for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (suffix == ".8bf" && entry.is_regular_file(error)) files.push_back(entry.path());
        }
        // A directory is listed in no fixed order. Sorting makes the winner of a name clash the
        // same on each run.
        std::sort(files.begin(), files.end());
        for (const std::filesystem::path& path : files) {
            if (std::filesystem::weakly_canonical(path, error) == ours) continue;
            const std::string file = path.string();
            std::string why = UntrustedReason(file, PathKind::file, geteuid());
            std::vector<FilterList> lists;
            PeMachine machine = PeMachine::unknown;
            // The checks stop at the first failure, so `why` holds that reason for the notice and
            // a file refused by the ownership check is not read at all.
            if (why.empty() && ReadPluginMachine(file, &machine, &why)) ReadPropertyListsFrom(file, &lists, &why);
            if (lists.empty()) {
                tell(file + " is not offered: " + why);
                continue;
            }
            FilterCredits credits;
            // The result is not checked, because credits are optional: AboutText leaves out empty
            // ones. One reading serves all the filters in the file.
            ReadFilterCreditsFrom(file, &credits);
            for (const FilterList& list : lists) {
                // A copy of ours (a host's plug-in folder may hold one) has its entry already.
                if (list.names.name == MF_NAME && list.names.category == MF_CATEGORY) continue;
                const std::string which = lists.size() > 1 ? file + " (its filter \"" + list.names.name + "\")" : file;
                // A filter's name enters the procedure name only when the file holds several, so a
                // lone filter's procedure depends on the file name alone.
                OtherFilter filter{ProcedureFor(path, lists.size() > 1 ? list.names.name : ""),
                                   file,
                                   list.names,
                                   list.kinds,
                                   ImageTypesFor(list.kinds),
                                   list.entryPoint,
                                   machine,
                                   credits};
                if (filter.imageTypes.empty()) {
                    tell(which + " is not offered: its property list takes no gray or RGB layer");
                    continue;
                }
                // The other build of the same filter: the host is 64-bit, so that build is offered.
                const auto build = std::find_if(found.begin(), found.end(), [&](const OtherFilter& f) {
                    return f.names.name == filter.names.name && f.names.category == filter.names.category &&
                           f.machine != filter.machine;
                });
                if (build != found.end()) {
                    const bool replaces = filter.machine == PeMachine::x64;
                    // With a 32-bit build found first and the x64 one now at hand, `kept` is the
                    // new filter and `skipped` the entry in `found`. In the opposite order the
                    // entry stays and the new one is dropped.
                    const OtherFilter& kept = replaces ? filter : *build;
                    const OtherFilter& skipped = replaces ? *build : filter;
                    tell(skipped.file + " is not offered: it is the " + MachineName(skipped.machine) +
                         " build of the filter \"" + filter.names.name + "\", whose " + MachineName(kept.machine) +
                         " build " + kept.file + " is offered");
                    // Must follow the notice: `skipped` refers to this very entry, which the
                    // assignment overwrites. The new build takes over the old one's position in
                    // the list.
                    if (replaces) *build = filter;
                    continue;
                }
                const auto twin = std::find_if(found.begin(), found.end(),
                                               [&](const OtherFilter& f) { return f.procedure == filter.procedure; });
                // In one folder "a b.8bf" sorts before "a-b.8bf" and both give the same procedure
                // name, so the first is offered and the second only gets a notice.
                if (twin != found.end()) {
                    tell(which + " is not offered: " + twin->file + " has its procedure name (" + filter.procedure +
                         ") already");
                    continue;
                }
                found.push_back(filter);
            }
        }
    }
    return found;
}

std::string AboutText(const OtherFilter& filter)
{
    std::string text = filter.names.name + "\n" + filter.file;
    if (!filter.credits.author.empty()) text += "\n" + filter.credits.author;
    if (!filter.credits.copyright.empty()) text += "\n" + filter.credits.copyright;
    return text;
}

std::string ColoursHelp()
{
    return "Gray images take the red component of the foreground and background colours.";
}

std::string FilterHelp(const std::string& name)
{
    return "Runs the " + name +
           " filter plug-in through its Windows worker under Wine on the selection of the drawable, with the "
           "context's colours. The filter shows no dialog, so every run mode runs at once. " +
           ColoursHelp();
}

std::string MenuFor(const FilterNames& names)
{
    // A filter without a category goes straight into the Filters menu; the category "Blur" gives
    // "<Image>/Filters/Blur".
    return names.category.empty() ? "<Image>/Filters" : "<Image>/Filters/" + names.category;
}

}  // namespace matteforger::gimpfront
