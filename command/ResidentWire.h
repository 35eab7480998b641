// What the launcher and the resident front end (command/Resident.h) say to
// each other over their socket: frames of a kind byte and a body, the
// call's arguments and environment packed into one, and the resident's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace matteforger {

// A frame: its kind, the body's length (4 bytes, little-endian), the body.
namespace frame {
inline constexpr char accepted = 'A';  // resident to launcher: a spare (its process id) takes the call; send it
inline constexpr char call = 'C';      // launcher to spare: the request (its descriptors beside the first byte)
inline constexpr char signal = 'S';    // launcher to spare: a signal the launcher got (its number)
inline constexpr char exited = 'X';    // resident to launcher: the call's exit code
inline constexpr char killed = 'K';    // resident to launcher: the signal that ended the call
}  // namespace frame
// No frame is longer: the kernel's own limit on arguments and environment is
// far below it.
inline constexpr std::size_t longestFrame = 16u << 20;

void AppendFrame(std::string* out, char kind, const std::string& body);
std::string NumberBody(std::int32_t n);
std::optional<std::int32_t> ReadNumber(const std::string& body);

// Frames out of a byte stream fed in pieces of any size.
class FrameReader {
public:
    void Feed(const char* bytes, std::size_t size) { pending_.append(bytes, size); }
    // The next whole frame; false when none is complete yet, or the stream
    // is broken (then Broken() is true and stays so).
    bool Next(char* kind, std::string* body);
    bool Broken() const { return broken_; }
    // Bytes fed but not yet taken as a frame.
    std::size_t Pending() const { return pending_.size(); }

private:
    std::string pending_;
    bool broken_ = false;
};

// One call as the launcher hands it over: its arguments (argv[0] first),
// its whole environment and its umask. The descriptors (standard input,
// output, error and the current folder) travel beside it.
struct CallRequest {
    std::vector<std::string> arguments, environment;
    std::uint32_t umask = 022;
};
std::string PackRequest(const CallRequest& request);
// False for anything PackRequest would not make.
bool UnpackRequest(const std::string& body, CallRequest* request);

// The resident's socket name for calls that share `identity` (the install's
// files as they are now, the user's limits) and `environment`: a call is
// served only by a resident that started libvips with what it would have
// started it with itself. What the shell changes from call to call (its
// note of the program, the current folder's names, its nesting level, which
// a shell that execs its last command lowers) counts for nothing.
std::string ResidentName(const std::vector<std::string>& identity, const std::vector<std::string>& environment);

}  // namespace matteforger
