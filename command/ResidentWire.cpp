/*
 * Turns calls, numbers and the resident's name into bytes, and bytes back into calls and numbers.
 * Everything rests on two forms: a number is four little-endian bytes, and a list is a count
 * followed by strings that each carry their length. The writers append to the caller's string and
 * check nothing, while the list and frame readers compare every length with the bytes that are
 * left before using it. FrameReader holds fed bytes until a whole frame is there.
 */
#include "command/ResidentWire.h"

#include <cstring>

#include "client/WorkerPark.h"

namespace matteforger {

namespace {

void AppendNumber(std::string* out, std::uint32_t n)
{
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}

// The caller makes sure that four bytes are there from `at` on; nothing is checked here.
std::uint32_t NumberAt(const std::string& bytes, std::size_t at)
{
    std::uint32_t n = 0;
    // Without the step through unsigned char, a byte such as 0xff could be sign-extended and set
    // all the higher bits of the number.
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return n;
}

void AppendList(std::string* out, const std::vector<std::string>& list)
{
    AppendNumber(out, static_cast<std::uint32_t>(list.size()));
    for (const std::string& s : list) {
        AppendNumber(out, static_cast<std::uint32_t>(s.size()));
        out->append(s);
    }
}

// A list at `*at`, moving past it; false when the body ends first or an
// entry holds a zero byte (nothing in argv or environ can).
bool ReadList(const std::string& body, std::size_t* at, std::vector<std::string>* list)
{
    // `*at` must not be past the end, or the unsigned subtraction wraps to a huge number and the
    // check passes. It moves only over bytes already checked, which keeps this true.
    if (body.size() - *at < 4) return false;
    const std::uint32_t count = NumberAt(body, *at);
    *at += 4;
    // Each entry takes 4 bytes at least: a count past that is a lie.
    if (count > (body.size() - *at) / 4) return false;
    list->clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        if (body.size() - *at < 4) return false;
        const std::uint32_t size = NumberAt(body, *at);
        *at += 4;
        if (size > body.size() - *at) return false;
        list->push_back(body.substr(*at, size));
        *at += size;
        if (list->back().find('\0') != std::string::npos) return false;
    }
    return true;
}

}  // namespace

void AppendFrame(std::string* out, char kind, const std::string& body)
{
    out->push_back(kind);
    AppendNumber(out, static_cast<std::uint32_t>(body.size()));
    out->append(body);
}

std::string NumberBody(std::int32_t n)
{
    std::string body;
    AppendNumber(&body, static_cast<std::uint32_t>(n));
    return body;
}

std::optional<std::int32_t> ReadNumber(const std::string& body)
{
    if (body.size() != 4) return std::nullopt;
    return static_cast<std::int32_t>(NumberAt(body, 0));
}

bool FrameReader::Next(char* kind, std::string* body)
{
    // Five bytes are the kind and the length, the least that tells how long the frame is.
    if (broken_ || pending_.size() < 5) return false;
    const std::uint32_t size = NumberAt(pending_, 1);
    // Checked before the body has arrived, so a huge length is refused at once rather than waited
    // for.
    if (size > longestFrame) {
        broken_ = true;
        return false;
    }
    // A frame with the body "abc" takes 8 bytes: with 7 pending, 2 < 3 and it stays put for the
    // next Feed.
    if (pending_.size() - 5 < size) return false;
    *kind = pending_[0];
    *body = pending_.substr(5, size);
    pending_.erase(0, 5 + static_cast<std::size_t>(size));
    return true;
}

std::string PackRequest(const CallRequest& request)
{
    std::string body = "MFR1";
    AppendNumber(&body, request.umask);
    AppendList(&body, request.arguments);
    AppendList(&body, request.environment);
    return body;
}

bool UnpackRequest(const std::string& body, CallRequest* request)
{
    if (body.size() < 8 || body.compare(0, 4, "MFR1") != 0) return false;
    request->umask = NumberAt(body, 4);
    std::size_t at = 8;
    // The two lists are read in the order PackRequest wrote them, sharing `at`. Ending exactly at
    // the body's end rules out trailing bytes, and a call without even argv[0] is refused.
    return request->umask <= 0777 && ReadList(body, &at, &request->arguments) && !request->arguments.empty() &&
           ReadList(body, &at, &request->environment) && at == body.size();
}

std::string ResidentName(const std::vector<std::string>& identity, const std::vector<std::string>& environment)
{
    std::vector<std::string> kept;
    for (const std::string& e : environment)
        if (e.rfind("PWD=", 0) != 0 && e.rfind("OLDPWD=", 0) != 0 && e.rfind("SHLVL=", 0) != 0) kept.push_back(e);
    // The park's hash (which leaves out "_" itself), under a name of our own.
    std::vector<std::string> marked = {"resident"};
    marked.insert(marked.end(), identity.begin(), identity.end());
    std::string name = ParkName(marked, kept);
    const std::string park = "matteforger-park-";
    if (name.rfind(park, 0) == 0) name.replace(0, park.size(), "matteforger-resident-");
    return name;
}

}  // namespace matteforger
