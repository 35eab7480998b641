// Every front end's words for how a worker call ended.
#include <gtest/gtest.h>

#include "client/WorkerAnswer.h"
#include "hostapi/HostInterface.h"

using namespace matteforger;

namespace {

// Tables of made-up worker answers go through Explain, and each row's failure kind and complete
// message are compared, so a change of one word in the wording shows up here. No worker is
// started: an answer is a plain value filled in by hand. The first test varies the outcome, the
// third varies what the filter said and lacked, with Done building its rows. The second test feeds
// WordsForWindowsCodes directly with text that carries numeric codes.
TEST(WorkerAnswer, EachEndingHasItsFailureAndWords)
{
    // Rows fill WorkerAnswer by position: outcome, the plug-in's result, the worker's exit code
    // (-1 for none), the error text, and further on the filter's own words and what it lacked. For
    // a finished call the result decides: 0 is no failure, -108 gets its name from the table,
    // -4242 stays a bare number, and the positive 1 means the plug-in has already shown its
    // message. The exit code is added for a crash (70) but not for a hang (137).
    const struct {
        const char* label;
        WorkerAnswer answer;
        Failure failure;
        const char* message;
    } cases[] = {
        {"done, no error", {WorkerOutcome::done, host::noErr, -1, "", {}, "", {}}, Failure::none, ""},
        {"done, out of memory",
         {WorkerOutcome::done, host::memFullErr, -1, "", {}, "", {}},
         Failure::pluginError,
         "the plug-in reported error -108 (memFullErr: out of memory)"},
        {"done, a code the table lacks",
         {WorkerOutcome::done, -4242, -1, "", {}, "", {}},
         Failure::pluginError,
         "the plug-in reported error -4242"},
        {"done, its own message shown",
         {WorkerOutcome::done, 1, -1, "", {}, "", {}},
         Failure::pluginError,
         "the plug-in stopped with an error it reported itself"},
        {"never started",
         {WorkerOutcome::cannotStart, 0, 3, "it is not a module", {}, "", {}},
         Failure::unusablePlugin,
         "cannot use plug-in x.8bf: it is not a module"},
        {"crashed",
         {WorkerOutcome::crashed, 0, 70, "the plug-in crashed its worker: access violation", {}, "", {}},
         Failure::crashed,
         "the plug-in crashed its worker: access violation (worker exit code 70: the plug-in crashed it)"},
        {"crashed, no exit code",
         {WorkerOutcome::crashed, 0, -1, "the worker stopped listening", {}, "", {}},
         Failure::crashed,
         "the worker stopped listening"},
        {"hung",
         {WorkerOutcome::hung, 0, 137, "the plug-in did not finish within 4 s", {}, "", {}},
         Failure::hung,
         "the plug-in did not finish within 4 s"},
        {"cancelled", {WorkerOutcome::cancelled, 0, -1, "", {}, "", {}}, Failure::cancelled, "cancelled"},
        {"the worker refused",
         {WorkerOutcome::failed, 0, -1, "the job does not fit its shared block", {}, "", {}},
         Failure::workerError,
         "the worker could not run the plug-in: the job does not fit its shared block"},
    };
    // The label names the row in a failure report, and EXPECT lets the remaining rows run after a
    // mismatch. The name passed here shows up in the message of the never-started row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Explained e = Explain(c.answer, "x.8bf");
        EXPECT_EQ(e.failure, c.failure);
        EXPECT_EQ(e.message, c.message);
    }
}

// Codes are put into words inside a longer sentence, and the text around them must come through
// unchanged.
TEST(WorkerAnswer, WindowsCodesComeInWords)
{
    // The same code can come in two forms: 3221225501 is 0xC0000000 + 29, so the decimal exit code
    // is rewritten as 0xc000001d before its words are added. 1234567890 has ten digits too but is
    // no known code, so it must stay a plain number. Text that already has its words must not get
    // them twice.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"cannot load x.8bf (error 193)", "cannot load x.8bf: not a Windows module this worker can load (error 193)"},
        {"cannot load x.8bf (error 126)", "cannot load x.8bf: a DLL it needs is missing (error 126)"},
        {"cannot map the shared file (error 8)", "cannot map the shared file: not enough memory (error 8)"},
        {"the plug-in crashed its worker: exception 0xc000001d at 0x1000 in x.8bf",
         "the plug-in crashed its worker: illegal instruction (exception 0xc000001d) at 0x1000 in x.8bf"},
        {"its exit code 3221225501", "its exit code 0xc000001d (illegal instruction)"},
        // Already in words, or not in the table: as it was.
        {"access violation (exception 0xc0000005) at 0x1", "access violation (exception 0xc0000005) at 0x1"},
        {"cannot load x.8bf (error 4242)", "cannot load x.8bf (error 4242)"},
        {"exception 0xe0434352 at 0x1", "exception 0xe0434352 at 0x1"},
        {"1234567890 bytes", "1234567890 bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(WordsForWindowsCodes(c.in), c.out) << c.in;
}

// Builds the answer of a call that ran to its end. The fields not set here keep WorkerAnswer's own
// defaults, so the rows below depend on those defaults adding nothing to the message.
WorkerAnswer Done(int result, std::string said, std::vector<std::string> missing)
{
    WorkerAnswer a;
    a.outcome = WorkerOutcome::done;
    a.result = result;
    a.said = std::move(said);
    a.missing = std::move(missing);
    return a;
}

TEST(WorkerAnswer, TheFiltersOwnWordsAndWhatItLacked)
{
    // The filter's words replace the error code when there are any; with errReportString and no
    // words, the code and its name are used instead. Missing items are joined with commas and come
    // first when there are no words, or follow in brackets when there are. A result of noErr wins
    // over a missing item: a filter that asked for something, did without it and finished has not
    // failed.
    const struct {
        const char* label;
        WorkerAnswer answer;
        Failure failure;
        const char* message;
    } cases[] = {
        {"its words", Done(host::errReportString, "The stand-in says no.", {}), Failure::pluginError,
         "the plug-in says: The stand-in says no."},
        {"the code without words", Done(host::errReportString, "", {}), Failure::pluginError,
         "the plug-in reported error -30904 (errReportString: the filter's own message)"},
        {"what it lacked", Done(host::errPlugInHostInsufficient, "", {"suite \"Wish\" version 2", "property abcd"}),
         Failure::pluginError,
         "the plug-in needs suite \"Wish\" version 2, property abcd, which this host does not give (error -30900 "
         "(errPlugInHostInsufficient: the filter needs more than this host gives))"},
        {"its words and what it lacked", Done(host::errReportString, "no wish suite", {"suite \"Wish\" version 2"}),
         Failure::pluginError,
         "the plug-in says: no wish suite (the plug-in needs suite \"Wish\" version 2, which this host does not give)"},
        {"lacked, and went through", Done(host::noErr, "", {"property abcd"}), Failure::none, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Explained e = Explain(c.answer, "x.8bf");
        EXPECT_EQ(e.failure, c.failure);
        EXPECT_EQ(e.message, c.message);
    }
}

}  // namespace
