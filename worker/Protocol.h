// The line protocol between a Linux front end and mfworker, both sides'
// one statement of it. The worker is started as
//
//   mfworker PLUGIN SHARED-FILE [ENTRY-POINT]
//
// ENTRY-POINT is the name the filter's property list gives its entry point
// (a file may hold several filters, each with its own); PluginMain when not
// given. Then one line each way per message, on two pipes:
//
//   worker, once started   "ready <version>"            loaded, waiting for commands
//                          "fail <exit code> <reason>"  then it exits with that code
//   front end              "run <bytes> [dialog] [parameters] [settings <hex>]"
//                                                       the shared file is <bytes> long; the
//                                                       filter may show its dialog; chosen
//                                                       afresh (a new session, Parameters
//                                                       again); the settings to replay
//                          "about"                      show the plug-in's About box
//                          "quit" (or end of input)     exit 0
//   worker, per run        "wrote <hex>"                the settings the filter left (before done)
//                          "said <text>"                the filter's own error words (before done)
//                          "lacked <text>"              one thing it wanted that the host lacks
//   worker, per command    "done <result>"              the plug-in's result code
//                          "error <reason>"             the command could not be carried out
//                          "fault <code> <address> <module>"  an unhandled exception; exit 70
//
// Portable: the worker's Windows build and the native client compile it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mfprotocol {

// Bumped whenever a line or the shared block changes: a front end refuses a
// worker of another version (an install half upgraded, say).
inline constexpr int version = 5;

// The entry point of a filter whose property list names none.
inline constexpr const char* defaultEntryPoint = "PluginMain";

// The most settings bytes a line carries either way (as hex, twice that).
inline constexpr std::size_t maxSettingsBytes = 1 << 20;
// The longest line either side accepts: the settings and a little more.
inline constexpr std::size_t maxLineBytes = 2 * maxSettingsBytes + 64;

// The worker's exit codes. The front end names them in its messages.
enum WorkerExit : int {
    exitDone = 0,  // input closed or "quit": no more jobs
    exitBadArguments = 2,
    exitCannotLoad = 3,    // the plug-in file would not load
    exitNoEntryPoint = 4,  // it loaded, but lacks that entry
    exitCannotMap = 5,     // the shared file could not be opened or mapped
    exitOrphaned = 6,      // input ended while it was busy: the front end is gone
    exitFault = 70,        // the plug-in raised an exception nobody handled
};

// What an exit code means, in words for a message; empty for codes the
// worker does not use.
std::string ExitMeaning(int code);

// Front end to worker.
struct Run {
    std::uint64_t bytes = 0;
    bool dialog = false;      // the filter may show its dialog
    bool parameters = false;  // the filter chosen afresh: a new session, whose first run calls Parameters
    bool haveSettings = false;
    std::vector<std::uint8_t> settings;  // a descriptor to replay, at most maxSettingsBytes
};
struct About {};
struct Quit {};
using Command = std::variant<Run, About, Quit>;

// Worker to front end.
struct Ready {
    int version = 0;
};
struct Fail {
    int exitCode = 0;
    std::string reason;
};
struct Done {
    int result = 0;
};
struct Error {
    std::string reason;
};
// Before a run's done: what the filter left behind.
struct Wrote {
    std::vector<std::uint8_t> settings;
};
struct Said {
    std::string words;
};
struct Lacked {
    std::string what;
};
struct Fault {
    std::uint32_t code = 0;  // the exception code, 0xc0000005 for an access violation
    std::string address;     // as the worker printed it
    std::string module;      // the file the address lies in, "?" when none
};
using Reply = std::variant<Ready, Fail, Done, Error, Fault, Wrote, Said, Lacked>;

// Each message as its line, with the newline. Newlines inside a reason
// become spaces, so one message stays one line. Senders keep settings
// within maxSettingsBytes; a reader refuses a line with more.
std::string Line(const Command& command);
std::string Line(const Reply& reply);

// A line (with or without its newline) back to its message; nothing when it
// is not one.
std::optional<Command> ParseCommand(std::string_view line);
std::optional<Reply> ParseReply(std::string_view line);

// A fault in words: "access violation (exception 0xc0000005) at ADDRESS in MODULE".
std::string Describe(const Fault& fault);

}  // namespace mfprotocol
