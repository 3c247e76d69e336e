/*
 * Finishes off a program whose runner is gone, on a detached thread that owns all it uses: the pid
 * and the relays are moved into it. Output is drained first and the exit collected afterwards,
 * both with blocking waits.
 */
#include "process/posix/reaper.h"

#include <cerrno>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Passes a program's output on until the program closes it, as the event loop would have.
void relayToEnd(std::vector<OutputRelay> relays)
{
    char buffer[4096];
    QByteArray shown;
    while (!relays.empty()) {
        std::vector<pollfd> ready;
        for (const OutputRelay &relay : relays)
            ready.push_back({relay.fd, POLLIN, 0});
        // After EINTR every revents is still zero from the initialisation, so the loop below skips
        // them all and poll runs again.
        if (::poll(ready.data(), ready.size(), -1) < 0 && errno != EINTR)
            break;
        // Going backwards keeps ready[i] and relays[i] paired: erasing entry 1 shifts only later
        // entries, which have been handled already.
        for (std::size_t i = ready.size(); i-- > 0;) {
            if (ready[i].revents == 0)
                continue;
            const ssize_t got = ::read(relays[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                if (relays[i].relayTo >= 0)
                    relays[i].pass(QByteArrayView(buffer, got), shown);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                if (relays[i].relayTo >= 0)
                    relays[i].finish();
                ::close(relays[i].fd);
                relays.erase(relays.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    for (const OutputRelay &relay : relays)
        ::close(relay.fd);
}

} // namespace

void reapInBackground(pid_t pid, std::vector<OutputRelay> relays)
{
    std::thread([pid, relays = std::move(relays)]() mutable {
        relayToEnd(std::move(relays));
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}
