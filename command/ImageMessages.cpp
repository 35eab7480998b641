/*
 * Sorts the raw words of the image library, the strict PNG pass and the worker's start into
 * phrases for the user, by looking for known pieces of text. The tests run from top to bottom and
 * the first match wins, so moving one can change the answer for words that fit several. Text that
 * fits none still gets an answer: a general phrase, the caller's fallback, or the reason
 * unchanged. The last function asks the system for the fact that the worker's explanation takes as
 * its wine32Missing flag.
 */
#include "command/ImageMessages.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "command/PngCheck.h"

namespace matteforger {

namespace {

// Only `text` is lowered, so `what` must be given in lower case or it never matches a capital. The
// lambda takes unsigned char because tolower is undefined for negative values.
bool Contains(const std::string& text, const char* what)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find(what) != std::string::npos;
}

}  // namespace

std::string Explain(const std::string& raw)
{
    if (Contains(raw, "not a known file format") || Contains(raw, "is not a known"))
        return "not a picture: no image loader recognises its contents";
    // Compared whole, so the strict pass's own sentence gets a plain answer without the raw words
    // in brackets.
    if (raw == truncatedText) return "truncated: the file ends before its picture does";
    if (Contains(raw, "crc")) return "damaged: a checksum (CRC) does not match (" + raw + ")";
    if (Contains(raw, "incorrect data check") || Contains(raw, "adler"))
        return "damaged: the compressed data's checksum does not match (" + raw + ")";
    // Stands before the corrupt-data test: "unexpected end of block" is called truncated here,
    // though "block" would match below.
    if (Contains(raw, "truncat") || Contains(raw, "premature end") || Contains(raw, "unexpected end") ||
        Contains(raw, "not enough image data") || Contains(raw, "read error") || Contains(raw, "out of data") ||
        Contains(raw, "end of file") || Contains(raw, "short read"))
        return "truncated or damaged (" + raw + ")";
    if (Contains(raw, "block") || Contains(raw, "distance") || Contains(raw, "code length") ||
        Contains(raw, "invalid code") || Contains(raw, "too many length"))
        return "damaged: the compressed data is corrupt (" + raw + ")";
    if (Contains(raw, "palette index")) return "damaged: " + raw;
    if (Contains(raw, "ihdr")) return "damaged: its header is invalid (" + raw + ")";
    return "damaged or unsupported (" + raw + ")";
}

std::string ExplainSave(const std::string& raw, const std::string& folder, const std::string& otherwise)
{
    if (Contains(raw, "no space left") || Contains(raw, "disk quota"))
        return "the disk is full: free some room in " + folder + ", or write elsewhere";
    if (Contains(raw, "read-only file system")) return folder + " is on a read-only disk: write elsewhere";
    if (Contains(raw, "permission denied") || Contains(raw, "operation not permitted"))
        return "no permission to write in " + folder + ": write elsewhere, or make the folder writable";
    if (Contains(raw, "file too large")) return "the file would pass the size limit on files (ulimit -f)";
    return otherwise;
}

std::string ExplainWorkerStart(const std::string& reason, bool thirtyTwoBit, bool wine32Missing)
{
    // A case-sensitive search, unlike Contains; any other reason goes back untouched, whatever the
    // two flags say.
    if (reason.find("ended before it was ready") == std::string::npos) return reason;
    if (thirtyTwoBit && wine32Missing)
        return "this is a 32-bit plug-in and this system's Wine cannot run 32-bit programs: install wine32 "
               "(as root: dpkg --add-architecture i386; apt-get update; apt-get install wine32:i386)";
    return reason;
}

bool Wine32Missing()
{
    if (access("/usr/lib/wine/wine", X_OK) != 0) return true;
    // dpkg's word, asked without a shell; no dpkg at all says nothing.
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>("dpkg-query"), const_cast<char*>("-W"), const_cast<char*>("-f=${Status}"),
                    const_cast<char*>("wine32:i386"), nullptr};
    pid_t pid = -1;
    const bool spawned = posix_spawnp(&pid, "dpkg-query", &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before the loop, or read would never see the end of the
    // output and would wait forever.
    close(out[1]);
    std::string status;
    char chunk[256];
    for (ssize_t n; spawned && (n = read(out[0], chunk, sizeof chunk)) > 0;) status.append(chunk, n);
    close(out[0]);
    int code = 0;
    if (spawned) waitpid(pid, &code, 0);
    // Status 127 is how a spawned child reports that the program could not be run, so it counts as
    // no answer. Other non-zero statuses go on: with nothing printed, the package counts as
    // missing.
    if (!spawned || !WIFEXITED(code) || WEXITSTATUS(code) == 127) return false;
    return status.find("install ok installed") == std::string::npos;
}

}  // namespace matteforger
