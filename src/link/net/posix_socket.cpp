#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>
#include <algorithm>
#include <cerrno>

#include "link/PortErrors.h"
#include "link/net/ConnectFailure.h"
#include "link/net/Lookup.h"
#include "link/net/Socket.h"
#include "posix_calls.h"

namespace lumara {
namespace {

using Clock = TSocket::Clock;

int RemainingMs(Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left, INT32_MAX));
}

// The kind of a connection's failure its errno is of.
TConnectFailure FailureOf(int code) {
    switch (code) {
        case ECONNREFUSED:
            return TConnectFailure::Refused;
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN:
        case EHOSTDOWN:
            return TConnectFailure::Unreachable;
        case ETIMEDOUT:
            return TConnectFailure::TimedOut;
        default:
            return TConnectFailure::Other;
    }
}

// Idle probes: the first after 5 s of silence, then every 2 s, 3 unanswered end the connection.
void SetOptions(int fd) {
    const int on = 1;
    const int idle = 5;
    const int interval = 2;
    const int count = 3;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// Connects `fd` to `address` by `until`: 0, or the errno of the failure (ETIMEDOUT when
// `until` came first).
int ConnectBy(int fd, const addrinfo& address, Clock::time_point until) {
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
        return 0;
    }
    if (errno != EINPROGRESS && errno != EINTR) {
        return errno;
    }
    for (;;) {
        pollfd pfd{fd, POLLOUT, 0};
        const int ready = ::poll(&pfd, 1, RemainingMs(until));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return errno;
        }
        if (ready == 0) {
            return Clock::now() >= until ? ETIMEDOUT : EINTR;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
            return errno;
        }
        return error;
    }
}

}  // namespace

TSocket::TSocket(const std::string& port, const TNetAddress& address,
                 std::chrono::milliseconds limit)
    : m_port(port), m_server(address.Server()), m_handle(-1) {
    const Clock::time_point until = Clock::now() + limit;
    const std::string& server = m_server;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    struct TFound {
        int resolved = 0;
        int error = 0;  // errno, for EAI_SYSTEM
        addrinfo* found = nullptr;
    };
    const std::string host = address.host;
    const std::string service = std::to_string(address.port);
    const auto lookedUp = LookUpWithin<TFound>(
        until,
        [host, service, hints] {
            TFound f;
            f.resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &f.found);
            f.error = errno;
            return f;
        },
        [](TFound& f) {
            if (f.resolved == 0) {
                ::freeaddrinfo(f.found);
            }
        });
    if (!lookedUp) {
        throw LookupTimedOut(port, server, limit, ETIMEDOUT);
    }
    const int resolved = lookedUp->resolved;
    addrinfo* const found = lookedUp->found;
    if (resolved != 0) {
        const int error = lookedUp->error;
        const int code = resolved == EAI_SYSTEM ? error : resolved;
        throw ConnectFailure(port, server,
                             {TConnectFailure::NoSuchHost, code,
                              resolved == EAI_SYSTEM ? ErrnoText(error) : ::gai_strerror(resolved)},
                             limit);
    }
    int last = ETIMEDOUT;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            last = errno;
            continue;
        }
        last = ConnectBy(fd, *a, until);
        if (last == 0) {
            SetOptions(fd);
            m_handle = fd;
            break;
        }
        ::close(fd);
        if (Clock::now() >= until) {
            last = ETIMEDOUT;
            break;
        }
    }
    ::freeaddrinfo(found);
    if (m_handle < 0) {
        throw ConnectFailure(port, server, {FailureOf(last), last, ErrnoText(last)}, limit);
    }
}

TSocket::~TSocket() {
    ::close(static_cast<int>(m_handle));
}

std::optional<std::size_t> TSocket::Send(std::span<const std::uint8_t> bytes, std::string& error) {
    const ssize_t sent =
        ::send(static_cast<int>(m_handle), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
        return static_cast<std::size_t>(sent);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return 0;
    }
    error = ErrnoText(errno);
    return std::nullopt;
}

std::size_t TSocket::Receive(std::span<std::uint8_t> buffer) {
    const ssize_t got =
        ::recv(static_cast<int>(m_handle), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got > 0) {
        return static_cast<std::size_t>(got);
    }
    if (got == 0) {
        throw ConnectionLost(m_port, m_server, {}, 0);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return 0;
    }
    const int code = errno;
    throw ConnectionLost(m_port, m_server, ErrnoText(code), code);
}

std::size_t TSocket::Unacknowledged() {
    int queued = 0;
    if (::ioctl(static_cast<int>(m_handle), SIOCOUTQ, &queued) != 0 || queued < 0) {
        return 0;
    }
    return static_cast<std::size_t>(queued);
}

TSocket::TReady TSocket::Wait(bool write, Clock::time_point until) {
    pollfd pfd{static_cast<int>(m_handle), static_cast<short>(POLLIN | (write ? POLLOUT : 0)), 0};
    const int ready = ::poll(&pfd, 1, RemainingMs(until));
    TReady result;
    if (ready > 0) {
        result.readable = (pfd.revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0;
        result.writable = (pfd.revents & POLLOUT) != 0;
    }
    return result;
}

}  // namespace lumara
