// Getting a worker ready for a plug-in file: which worker its machine
// needs, the Wine loader that runs it, and a folder of our own for the
// shared file. WorkerCall (client/WorkerCall.h) takes every front end
// through these steps in this order.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include "client/PeMachine.h"
#include "client/WinePrefix.h"
#include "client/WorkerPark.h"

namespace matteforger {

struct WorkerSetup {
    PeMachine machine = PeMachine::unknown;
    std::string workerExe;   // the mfworker.exe for that machine
    std::string wineLoader;  // the Wine loader that runs it
    std::string plugin;      // the plug-in, as a Linux path
    std::string pluginName;  // as the user named it: what messages say for `plugin`
    // What a kept worker must share with a call that takes it, when `plugin`
    // is a private copy (empty: the file's own identity).
    std::string pluginIdentity;
    // The filter's entry point, as its property list names it: a file may
    // hold several filters. Empty: the worker's default (PluginMain).
    std::string entryPoint;
    std::string folder;      // the call's work folder: each worker's own folder goes beside it
    // Set when the call is cancelled: then no worker is kept for the next call.
    const std::atomic<bool>* cancelled = nullptr;
    // The worker dies with the thread that started it; it is never kept idle.
    // (A kept worker ends by itself when its caller dies mid-job: its input
    // ends, and it quits.)
    bool endsWithStarter = false;
    // How long a worker that is done waits for the next call of its kind,
    // unless MATTEFORGER_IDLE_SECONDS says otherwise (0: none is kept).
    int idleSeconds = parkSeconds;
    // What the front end shows while Wine is set up for a first run.
    SetupWatch wineWatch;
};

// Reads the plug-in's PE header. False with the reason ("no such file",
// "it is a folder", what is wrong with the header) when it cannot be used.
bool ReadPluginMachine(const std::string& path, PeMachine* machine, std::string* why);

// The loader for the worker's kind, run directly so the worker is the front
// end's own child (signals and exit codes reach it), else whatever `wine` is.
std::string WineLoaderFor(PeMachine machine);

// Fills `setup` for `plugin` with the worker of its machine from the install
// prefix (InstallLayout). False with a message that names the plug-in when
// it cannot be used or its worker is missing.
bool PrepareWorker(const std::string& plugin, const std::filesystem::path& prefix, WorkerSetup* setup,
                   std::string* error);

// A new folder for the shared files: in memory (/dev/shm) when it is there,
// MATTEFORGER_SHM_DIR first when set. Empty with the reason when none can be
// made. With an owner, the folder's name carries it and this process's id,
// so a later run can tell a folder whose process was killed (RemoveStale).
std::string MakeWorkFolder(std::string* error, const std::string& owner = "");

// Removes the folders an owner's processes left when they were killed
// (GIMP ends a cancelled plug-in that way, with the picture still in
// memory there). Returns how many were removed.
int RemoveStaleWorkFolders(const std::string& owner);

// The worker opens the plug-in through a plain short name in `folder`: Wine's
// single-byte file functions then cope with any name and length. The link
// keeps the plug-in's own name when that is plain and short, so a fault
// report names it. Returns the path to hand the worker (the plug-in itself
// when no link could be made).
std::string LinkPlugin(const std::string& folder, const std::string& plugin);

// The plug-in's own file name when that is plain and short, else "plugin.8bf".
std::string PlainPluginName(const std::string& plugin);

}  // namespace matteforger
