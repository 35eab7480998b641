// The worker's answers as lines, read from its pipe with a deadline while
// the caller keeps an eye on progress and cancel.
#pragma once

#include <functional>
#include <string>

namespace matteforger {

class ReplyReader {
public:
    enum class Wait { line, ended, timedOut, stopped };

    // Takes over `fd` (closed when the pipe ends or on Reset).
    void Reset(int fd);
    int Descriptor() const { return fd_; }
    // Nothing read that has not been handed out.
    bool Empty() const { return pending_.empty(); }

    // The next line, without its end. `deadline` on the steady clock (0:
    // none). `poll` runs every few milliseconds while it waits; when it
    // returns true the wait stops with `stopped`.
    Wait Next(std::string* line, double deadline, const std::function<bool()>& poll);

private:
    int fd_ = -1;
    std::string pending_;
};

}  // namespace matteforger
