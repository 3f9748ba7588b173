/*
 * Lets a test play the device at the far end of a pseudo-terminal: the constructor opens the pair
 * and keeps the master descriptor and the slave's path. Send and both forms of Receive work on
 * that master, so they are of use only until CloseMaster.
 */
#include "Pty.h"

#include <algorithm>

#include <poll.h>
#include <unistd.h>

#include "PseudoTerminal.h"

namespace lumara::test {

TPty::TPty() {
    devsim::TPseudoTerminal pty = devsim::OpenPseudoTerminal();
    m_master = pty.master;
    m_slave = std::move(pty.slavePath);
}

void TPty::CloseMaster() {
    if (m_master >= 0) {
        ::close(m_master);
        // Marks the descriptor as closed, so the destructor's call does not close it again.
        m_master = -1;
    }
}

bool TPty::Send(std::initializer_list<std::uint8_t> bytes) const {
    const std::vector<std::uint8_t> data(bytes);
    return ::write(m_master, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

std::vector<std::uint8_t> TPty::Receive(std::chrono::milliseconds wait) const {
    std::vector<std::uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Runs for the whole window even after bytes have come, so a message arriving in pieces is
    // gathered.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{m_master, POLLIN, 0};
        if (::poll(&pfd, 1, 20) > 0 && (pfd.revents & POLLIN)) {
            std::uint8_t buf[256];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0) {
                got.insert(got.end(), buf, buf + n);
            }
        }
    }
    return got;
}

std::vector<std::uint8_t> TPty::Receive(std::size_t count) const {
    std::vector<std::uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{m_master, POLLIN, 0};
        if (::poll(&pfd, 1, 20) > 0 && (pfd.revents & POLLIN)) {
            std::uint8_t buf[256];
            // Never reads past `count`: for 300 bytes, at most 256 and then the rest, leaving
            // later bytes for the next call.
            const ssize_t n = ::read(m_master, buf, std::min(sizeof buf, count - got.size()));
            if (n > 0) {
                got.insert(got.end(), buf, buf + n);
            }
        }
    }
    return got;
}

}  // namespace lumara::test
