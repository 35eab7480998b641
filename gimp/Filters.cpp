#include "gimp/Filters.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

#include "client/InstallLayout.h"
#include "client/PathList.h"
#include "client/TrustedPath.h"

namespace matteforger::gimpfront {

std::filesystem::path Prefix() { return PrefixAbove(OwnExecutable(), gimpLevels); }

std::vector<std::filesystem::path> FilterFolders()
{
    std::vector<std::filesystem::path> folders;
    const char* list = std::getenv("MATTEFORGER_FILTERS");
    if (list == nullptr) return folders;
    for (const std::string& folder : SplitPathList(list))
        if (!folder.empty()) folders.emplace_back(folder);
    return folders;
}

std::string ProcedureFor(const std::filesystem::path& file)
{
    std::string name = otherPrefix;
    for (const char c : file.stem().string())
        name += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '-';
    return name;
}

std::vector<OtherFilter> OtherFilters(std::vector<std::string>* notices)
{
    std::vector<OtherFilter> found;
    auto tell = [notices](const std::string& text) {
        if (notices != nullptr) notices->push_back(text);
    };
    std::error_code error;
    const std::filesystem::path ours = std::filesystem::weakly_canonical(DefaultPlugin(Prefix()), error);
    for (const std::filesystem::path& folder : FilterFolders()) {
        std::vector<std::filesystem::path> files;
        // Filters run as the user: only from folders no one else may change.
        if (const std::string why = UntrustedReason(folder.string(), PathKind::folder, geteuid()); !why.empty()) {
            tell("the filter folder " + folder.string() + " in MATTEFORGER_FILTERS is not used: " + why);
            continue;
        }
        std::filesystem::directory_iterator entries(folder, error);
        if (error) {
            tell("the filter folder " + folder.string() + " in MATTEFORGER_FILTERS cannot be read (" +
                 error.message() + "); its filters are not offered");
            continue;
        }
        for (const auto& entry : entries) {
            std::string suffix = entry.path().extension().string();
            for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (suffix == ".8bf" && entry.is_regular_file(error)) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const std::filesystem::path& file : files) {
            if (std::filesystem::weakly_canonical(file, error) == ours) continue;
            OtherFilter filter{ProcedureFor(file), file.string(), {}, {}};
            std::string why = UntrustedReason(filter.file, PathKind::file, geteuid());
            if (!why.empty()) {
                tell(filter.file + " is not offered: " + why);
                continue;
            }
            if (!ReadFilterNamesFrom(filter.file, &filter.names, &why)) {
                tell(filter.file + " is not offered: " + why);
                continue;
            }
            // A copy of ours (a host's plug-in folder may hold one) has its entry already.
            if (filter.names.name == MF_NAME && filter.names.category == MF_CATEGORY) continue;
            const auto twin = std::find_if(found.begin(), found.end(),
                                           [&](const OtherFilter& f) { return f.procedure == filter.procedure; });
            if (twin != found.end()) {
                tell(filter.file + " is not offered: " + twin->file + " has its procedure name (" + filter.procedure +
                     ") already");
                continue;
            }
            ReadFilterCreditsFrom(filter.file, &filter.credits);
            found.push_back(filter);
        }
    }
    return found;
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
    return names.category.empty() ? "<Image>/Filters" : "<Image>/Filters/" + names.category;
}

}  // namespace matteforger::gimpfront
