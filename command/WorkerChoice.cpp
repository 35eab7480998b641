/*
 * Settles what a run loads, in two steps that both answer nothing on success and an outcome to
 * exit with on failure. ChooseWorker finds the plug-in file and prepares the worker call for it,
 * filling the PluginChoice. ChooseFilter needs that choice for its messages and a setup whose
 * plug-in path is already set, and adds the entry point of one filter to it.
 */
#include "command/WorkerChoice.h"

#include <cstdio>
#include <filesystem>

#include "client/InstallLayout.h"
#include "client/TerminalText.h"
#include "command/Options.h"

namespace matteforger {

namespace fs = std::filesystem;

std::optional<Outcome> ChooseWorker(const std::string& given, WorkerCall* call, PluginChoice* choice)
{
    // The workers and the default plug-in sit beside the command: in the
    // prefix it is installed in, or the build tree laid out the same way.
    const fs::path self = OwnExecutable();
    if (self.empty()) {
        std::fprintf(stderr, "matteforger: cannot find its own executable (is /proc mounted?)\n");
        return Outcome::internalError;
    }
    const fs::path prefix = PrefixAbove(self, commandLevels);
    // Recorded from what was given, not from the path: naming the default plug-in's own path
    // explicitly still leaves `ours` false.
    choice->ours = given.empty();
    choice->name = given.empty() ? DefaultPlugin(prefix).string() : given;
    std::string error;
    switch (call->Prepare(choice->name, prefix, "command", &error)) {
        case WorkerCall::Problem::none: return std::nullopt;
        case WorkerCall::Problem::plugin:
            std::fprintf(stderr, "matteforger: %s\n", error.c_str());
            return Outcome::badPlugin;
        case WorkerCall::Problem::folder:
            std::fprintf(stderr, "matteforger: %s\n", error.c_str());
            return Outcome::internalError;
    }
    // Reached only by a value with no case above; it counts as a failure, so an unprepared call is
    // never reported as ready.
    return Outcome::internalError;
}

std::optional<Outcome> ChooseFilter(const std::string& filter, const PluginChoice& choice, WorkerSetup* setup,
                                    std::optional<FilterKinds>* kinds, std::string* ofSeveral)
{
    kinds->reset();
    ofSeveral->clear();
    std::vector<FilterList> lists;
    std::string why;
    // The checked file the worker loads, not the name it was given by.
    if (!ReadPropertyListsFrom(setup->plugin, &lists, &why)) {
        // A file without readable property lists can still run as long as no filter was asked for:
        // `kinds` stays null and the setup's entry point is left as it was.
        if (filter.empty()) return std::nullopt;
        return Usage("--filter " + QuoteName(filter) + ": plug-in " + QuoteName(choice.name) +
                     " names no filters: " + why);
    }
    const FilterList* chosen = nullptr;
    if (!filter.empty()) {
        chosen = ListNamed(lists, filter);
        if (chosen == nullptr)
            return Usage("--filter " + QuoteName(filter) + ": plug-in " + QuoteName(choice.name) + " holds " +
                         (lists.size() == 1 ? "only the filter " : "the filters ") + EscapeControls(ListNames(lists)));
    } else if (lists.size() > 1) {
        // Picking the first of several would be a guess, so the user must choose. A single filter
        // needs no name.
        return Usage("plug-in " + QuoteName(choice.name) + " holds " + std::to_string(lists.size()) + " filters (" +
                     EscapeControls(ListNames(lists)) + "): pick one with --filter NAME");
    } else {
        // Relies on a successful read giving at least one list, since front() of an empty vector
        // is undefined.
        chosen = &lists.front();
    }
    setup->entryPoint = chosen->entryPoint;
    // With one list `ofSeveral` stays empty even if --filter named it, so the same filter gives
    // the same result with or without the option.
    if (lists.size() > 1) *ofSeveral = chosen->names.name;
    *kinds = chosen->kinds;
    return std::nullopt;
}

}  // namespace matteforger
