/*
 * Cuts the bytes of a pipe into lines. Next hands out what is already buffered before it looks at
 * the descriptor, the callback or the deadline, and bytes read past one line wait in pending_ for
 * the next call.
 */
#include "client/ReplyReader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "client/Clock.h"
#include "worker/Protocol.h"

namespace matteforger {

void ReplyReader::Reset(int fd)
{
    if (fd_ >= 0 && fd_ != fd) close(fd_);
    fd_ = fd;
    pending_.clear();
}

ReplyReader::Wait ReplyReader::Next(std::string* line, double deadline, const std::function<bool()>& poll)
{
    for (;;) {
        const std::size_t eol = pending_.find('\n');
        if (eol != std::string::npos) {
            *line = pending_.substr(0, eol);
            pending_.erase(0, eol + 1);
            if (!line->empty() && line->back() == '\r') line->pop_back();
            return Wait::line;
        }
        // No line is this long: what came is handed out, and refused as no message.
        if (pending_.size() > mfprotocol::maxLineBytes) {
            line->swap(pending_);
            pending_.clear();
            return Wait::line;
        }
        // Tested after the buffer, so lines that came before the pipe closed are still delivered.
        if (fd_ < 0) return Wait::ended;
        if (poll && poll()) return Wait::stopped;
        if (deadline > 0 && Now() > deadline) return Wait::timedOut;
        pollfd p = {fd_, POLLIN, 0};
        // Waits at most 20 ms at a time, so the callback and the deadline are looked at again
        // while nothing arrives.
        const int rc = ::poll(&p, 1, 20);
        if (rc < 0 && errno != EINTR) return Wait::ended;
        if (rc <= 0) continue;
        char buffer[65536];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            pending_.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(fd_);
            fd_ = -1;
        }
    }
}

}  // namespace matteforger
