// The Wine the workers run in. Unless WINEPREFIX names one, that is a prefix
// of our own in the user's cache folder, set up once (under a lock, so two
// first calls at once do not both make it), never the user's ~/.wine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace matteforger {

// The own prefix for these XDG_CACHE_HOME and HOME values (either may be
// null): $XDG_CACHE_HOME/matteforger/wine when it is absolute, else
// $HOME/.cache/matteforger/wine; empty when neither gives an absolute folder.
std::filesystem::path OwnWinePrefix(const char* xdgCacheHome, const char* home);

// The command's cache folder for this process's environment (XDG_CACHE_HOME,
// HOME, else the user's home folder): the own prefix's parent; empty when
// there is none.
std::filesystem::path OwnCacheFolder();

// Opens the cache folder `folder` (OwnCacheFolder's) by descriptor, made
// (0700) when missing; a link there is followed only when it is the user's
// own. -1 with the reason and what to do when it is not the user's alone
// (owned by them, nobody else may write to it).
int OpenOwnCacheFolder(const std::filesystem::path& folder, std::string* error);

// The workers' environment: `environment` (NAME=VALUE entries) with
// WINEPREFIX set to `prefix` when it is not empty, and Wine kept quiet and
// away from installers, menus and file associations unless the user said
// otherwise. TMPDIR is left out: Debian's Wine 10 aborts with it set.
std::vector<std::string> WineEnvironment(const std::vector<std::string>& environment,
                                         const std::filesystem::path& prefix);

// Each regular file under `folder` (a prefix's drive_c) whose name and bytes
// match a file in one of `sources` (the folders Wine copies from) becomes a
// symbolic link to that file. Returns the bytes saved.
std::uintmax_t LinkCopiesOf(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& sources);

// What a front end shows while Wine is set up for a first run: the notice
// once (standard error when it has none), then a tick about every tenth of a
// second until the setup is done.
struct SetupWatch {
    std::function<void(const std::string& text)> notice;
    std::function<void()> tick;
};

// Sets up the own prefix `prefix` (OwnWinePrefix's) unless it is set up
// already, with a word through `watch`. Its folder, the cache folder above it and the lock file there
// must be the user's alone (owned by them, nobody else may write; the lock
// never a link): otherwise false, with what is wrong and what to do.
// `loader` runs wineboot; `environment` is the workers'.
bool SetUpOwnPrefix(const std::filesystem::path& prefix, const std::string& loader,
                    const std::vector<std::string>& environment, std::string* error, const SetupWatch& watch = {});

// Once per process, thread-safe: the environment the workers start with,
// after setting up the own prefix if it is new (with a word through
// `watch`). A prefix the user named that Wine has not set up yet gets the
// same word: Wine sets it up at the first worker's start. `loader` is a
// Wine loader that can run wineboot. False with the reason when the prefix
// cannot be set up.
bool PrepareWine(const std::string& loader, const std::vector<std::string>** environment, std::string* error,
                 const SetupWatch& watch = {});

}  // namespace matteforger
