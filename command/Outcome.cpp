/*
 * Maps each outcome to its process exit code by searching one table, which also holds the wording
 * for help, so codes and words cannot drift apart.
 */
#include "command/Outcome.h"

namespace matteforger {

const std::vector<OutcomeRow>& OutcomeTable()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<OutcomeRow> table = {
        {Outcome::written, 0, "every picture written"},
        {Outcome::internalError, 1, "internal error"},
        {Outcome::badArguments, 2, "bad arguments, or a rectangle that does not fit a picture"},
        {Outcome::badPlugin, 3, "plug-in unusable: missing, not a filter, no worker or Wine for it"},
        {Outcome::badPicture, 4, "picture unreadable, damaged or unsupported"},
        {Outcome::pluginError, 5, "the plug-in reported an error"},
        {Outcome::cannotWrite, 6, "output not written"},
        {Outcome::workerCrashed, 7, "the worker crashed (the plug-in faulted); it is replaced"},
        {Outcome::workerHung, 8, "the worker hung past --timeout; it is ended and replaced"},
        {Outcome::noSharedMemory, 9,
         "no room for the picture in memory, or past --memory-share, --max-pixels\n"
         "       or --decode-timeout"},
        {Outcome::cancelled, 130, "cancelled (Ctrl+C, a closed terminal, SIGTERM or SIGQUIT)"},
    };
    return table;
}

int ExitCode(Outcome outcome)
{
    for (const OutcomeRow& row : OutcomeTable())
        if (row.outcome == outcome) return row.exitCode;
    // An outcome without a row counts as an internal error, 1. The internalError row must stay in
    // the table, or this call would recurse without end.
    return ExitCode(Outcome::internalError);
}

}  // namespace matteforger
