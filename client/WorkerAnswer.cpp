/*
 * Turns how a worker call ended into a kind of failure and one sentence for the user. Explain
 * settles every outcome but done by the outcome alone; for done it goes on to the plug-in's result
 * code, what it said and what it lacked, with DescribeResult wording the code.
 * WordsForWindowsCodes is a separate step: Explain passes the worker's message on as it stands, so
 * a caller that wants the codes in words must run it itself. Nothing is kept between calls but the
 * compiled patterns.
 */
#include "client/WorkerAnswer.h"

#include <functional>
#include <cstdio>
#include <regex>

#include "hostapi/ResultCodes.h"
#include "worker/Protocol.h"

namespace matteforger {

namespace {

// The system errors a plug-in's load or a mapping meets most.
const char* SystemError(unsigned long code)
{
    switch (code) {
        case 2: return "no such file";
        case 3: return "no such folder";
        case 5: return "access denied";
        case 8:
        case 14: return "not enough memory";
        case 126: return "a DLL it needs is missing";
        case 127: return "a function it needs is missing from a DLL";
        case 193: return "not a Windows module this worker can load";
        case 216: return "built for another kind of processor";
        case 1114: return "its DLL start-up code failed";
        case 1450: return "not enough system resources";
        case 1455: return "the paging file is too small";
        default: return nullptr;
    }
}

// Null for a code not listed; both callers turn that into an empty replacement, so the number
// stays as it was.
const char* Exception(unsigned long code)
{
    switch (code) {
        case 0x80000003: return "breakpoint";
        case 0xc0000005: return "access violation";
        case 0xc0000017: return "out of memory";
        case 0xc000001d: return "illegal instruction";
        case 0xc0000025: return "noncontinuable exception";
        case 0xc000008c: return "array bounds exceeded";
        case 0xc000008e: return "floating-point division by zero";
        case 0xc0000094: return "integer division by zero";
        case 0xc0000096: return "privileged instruction";
        case 0xc00000fd: return "stack overflow";
        case 0xc0000135: return "a DLL it needs is missing";
        case 0xc0000142: return "a DLL's start-up code failed";
        case 0xc0000409: return "stack buffer overrun";
        default: return nullptr;
    }
}

// Each match of `pattern` in `text` through `words` (the match, or empty to leave it).
std::string ReplaceEach(const std::string& text, const std::regex& pattern,
                        const std::function<std::string(const std::smatch&)>& words)
{
    // `at` marks the end of the last match, so the text between matches is copied untouched. An
    // empty answer puts the match back, which means `words` cannot delete one.
    std::string out;
    auto at = text.cbegin();
    for (std::sregex_iterator m(text.begin(), text.end(), pattern), end; m != end; ++m) {
        out.append(at, (*m)[0].first);
        const std::string replaced = words(*m);
        out += replaced.empty() ? m->str() : replaced;
        at = (*m)[0].second;
    }
    out.append(at, text.cend());
    return out;
}

}  // namespace

// Three passes, each over the text the last one left. Plain numbers must come last: done first,
// "exception 3221225501" would become "exception 0xc000001d (illegal instruction)", and the hex
// pass would add the same words again. Run it once per message: a second run would find " (error
// 193)" still there and repeat its words.
std::string WordsForWindowsCodes(const std::string& message)
{
    // The leading space belongs to the match, so the colon lands right after the word before it.
    // Five digits at most keep std::stoul in range.
    static const std::regex systemError(R"( \(error ([0-9]{1,5})\))");
    static const std::regex hexException(R"((\(?)exception 0x([0-9a-fA-F]{8}))");
    // Ten-digit numbers from 2100000000 to 4299999999, which takes in the exception table from
    // 0x80000003 (2147483651) up.
    static const std::regex plainException(R"(\b(2[1-9][0-9]{8}|3[0-9]{9}|4[0-2][0-9]{8})\b)");
    std::string text = ReplaceEach(message, systemError, [](const std::smatch& m) -> std::string {
        const char* words = SystemError(std::stoul(m[1].str()));
        return words != nullptr ? std::string(": ") + words + " (error " + m[1].str() + ")" : "";
    });
    text = ReplaceEach(text, hexException, [](const std::smatch& m) -> std::string {
        const char* words = Exception(std::stoul(m[2].str(), nullptr, 16));
        // Already in words when it stands in brackets after them.
        if (words == nullptr || !m[1].str().empty()) return "";
        return std::string(words) + " (exception 0x" + m[2].str() + ")";
    });
    return ReplaceEach(text, plainException, [](const std::smatch& m) -> std::string {
        const unsigned long code = std::stoul(m[1].str());
        // The pattern lets through a little more than 32 bits hold, 4294967296 to 4299999999;
        // those stay as they are.
        const char* words = code <= 0xffffffffu ? Exception(code) : nullptr;
        if (words == nullptr) return "";
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lx", code);
        return std::string(hex) + " (" + words + ")";
    });
}

std::string DescribeResult(int result)
{
    // A null row is a code the table does not know: the text is then the number alone.
    const host::ResultCode* row = host::FindResultCode(result);
    std::string text = "error " + std::to_string(result);
    if (row != nullptr) text += std::string(" (") + row->name + ": " + row->meaning + ")";
    return text;
}

Explained Explain(const WorkerAnswer& answer, const std::string& pluginName)
{
    // An exit code with what it means, where the worker protocol says.
    const std::string meaning = answer.exitCode > 0 ? mfprotocol::ExitMeaning(answer.exitCode) : "";
    // Below 0 the worker did not end and nothing is added; 0 gives the bare code, a positive one
    // its meaning too when there is one.
    const std::string exit = answer.exitCode >= 0 ? " (worker exit code " + std::to_string(answer.exitCode) +
                                                        (meaning.empty() ? "" : ": " + meaning) + ")"
                                                  : "";
    // Only done leaves the switch, as the result code counts for no other outcome.
    switch (answer.outcome) {
        case WorkerOutcome::done: break;
        case WorkerOutcome::cannotStart:
            return {Failure::unusablePlugin, "cannot use plug-in " + pluginName + ": " + answer.message};
        case WorkerOutcome::crashed: return {Failure::crashed, answer.message + exit};
        case WorkerOutcome::hung: return {Failure::hung, answer.message};
        case WorkerOutcome::cancelled: return {Failure::cancelled, "cancelled"};
        case WorkerOutcome::failed:
            return {Failure::workerError, "the worker could not run the plug-in: " + answer.message};
    }
    // noErr settles it: anything in `missing` or `said` is dropped and the message stays empty.
    if (answer.result == host::noErr) return {};
    // What it lacked explains a failure better than any code.
    std::string lacked;
    for (const std::string& what : answer.missing) lacked += (lacked.empty() ? "" : ", ") + what;
    if (!lacked.empty()) lacked = "the plug-in needs " + lacked + ", which this host does not give";
    // The plug-in's own words lead, with what it lacked in brackets. When it announced words but
    // none came, the cases below speak instead.
    if (answer.result == host::errReportString && !answer.said.empty())
        return {Failure::pluginError, "the plug-in says: " + answer.said + (lacked.empty() ? "" : " (" + lacked + ")")};
    if (!lacked.empty()) return {Failure::pluginError, lacked + " (" + DescribeResult(answer.result) + ")"};
    // A positive result: the plug-in has shown its own message already.
    if (answer.result > 0) return {Failure::pluginError, "the plug-in stopped with an error it reported itself"};
    return {Failure::pluginError, "the plug-in reported " + DescribeResult(answer.result)};
}

}  // namespace matteforger
