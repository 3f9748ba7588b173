// <windows.h> without its old Winsock (WIN32_LEAN_AND_MEAN), then Winsock 2 in this order.
#include "win32_api.h"

#include <winsock2.h>

#include <ws2tcpip.h>

#include <mstcpip.h>

#include <algorithm>
#include <mutex>

#include "link/PortErrors.h"
#include "link/net/ConnectFailure.h"
#include "link/net/Lookup.h"
#include "link/net/Socket.h"
#include "win32_os_error.h"
#include "win32_text.h"

namespace lumara {
namespace {

using Clock = TSocket::Clock;

std::string SystemText(int code) {
    const std::string text = Win32ErrorText(static_cast<unsigned long>(code));
    return text.empty() ? "код " + std::to_string(code) : text;
}

// Winsock is started once for the program and left running until it ends.
void StartWinsock(const std::string& port, const std::string& server,
                  std::chrono::milliseconds limit) {
    // Both outlive the one start: if it failed, each later call throws the same code again, as
    // Winsock is not started a second time.
    static std::once_flag once;
    static int failure = 0;
    std::call_once(once, [] {
        WSADATA data{};
        failure = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (failure != 0) {
        throw ConnectFailure(port, server, {TConnectFailure::Other, failure, SystemText(failure)},
                             limit);
    }
}

// The kind of a connection's failure its Winsock error is of.
TConnectFailure FailureOf(int code) {
    switch (code) {
        case WSAECONNREFUSED:
            return TConnectFailure::Refused;
        case WSAENETUNREACH:
        case WSAEHOSTUNREACH:
        case WSAENETDOWN:
        case WSAEHOSTDOWN:
            return TConnectFailure::Unreachable;
        case WSAETIMEDOUT:
            return TConnectFailure::TimedOut;
        default:
            return TConnectFailure::Other;
    }
}

// What select is given for the time left to `until`, rounded up to whole milliseconds.
timeval Remaining(Clock::time_point until) {
    // A moment already past gives 0, so select only looks. Rounding up keeps 0.4 ms from becoming
    // 0, which would make ConnectBy spin until the time is reached.
    const auto left = std::max<std::int64_t>(
        0, std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count());
    // The cap of a day keeps the seconds well within a long, 32 bits wide on Windows. 2500 ms
    // becomes 2 s and 500000 µs.
    const std::int64_t limited = std::min<std::int64_t>(left, 24LL * 3600 * 1000);
    timeval time{};
    time.tv_sec = static_cast<long>(limited / 1000);
    time.tv_usec = static_cast<long>(limited % 1000) * 1000;
    return time;
}

// A socket for `address` that no child process inherits. Windows 7 without update KB2533623 does
// not know WSA_FLAG_NO_HANDLE_INHERIT and refuses it (WSAEINVAL): there the handle's flag is
// cleared once it is made.
SOCKET NewSocket(const ADDRINFOW& address) {
    SOCKET s = ::WSASocketW(address.ai_family, address.ai_socktype, address.ai_protocol, nullptr, 0,
                            WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
        s = ::WSASocketW(address.ai_family, address.ai_socktype, address.ai_protocol, nullptr, 0,
                         0);
        if (s != INVALID_SOCKET) {
            ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
        }
    }
    return s;
}

// Connects `s` to `address` by `until`: 0, or the Winsock error of the failure (WSAETIMEDOUT
// when `until` came first). select, not WSAPoll: WSAPoll does not report a failed connection on
// every Windows.
int ConnectBy(SOCKET s, const ADDRINFOW& address, Clock::time_point until) {
    // The socket must already be non-blocking: connect then returns at once with WSAEWOULDBLOCK,
    // and the waiting is left to select, which can keep to `until`.
    if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) {
        return 0;
    }
    const int error = ::WSAGetLastError();
    if (error != WSAEWOULDBLOCK && error != WSAEINPROGRESS) {
        return error;
    }
    for (;;) {
        // select overwrites the sets, so they are filled anew on each pass. Windows tells success
        // through `writable` and failure through `failed`, so both are watched.
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval time = Remaining(until);
        const int ready = ::select(0, nullptr, &writable, &failed, &time);
        if (ready == SOCKET_ERROR) {
            return ::WSAGetLastError();
        }
        if (ready == 0) {
            // select may return empty before `until`, as when Remaining cut the wait to a day, so
            // only the clock decides.
            if (Clock::now() >= until) {
                return WSAETIMEDOUT;
            }
            continue;
        }
        int code = 0;
        int size = sizeof code;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size) != 0) {
            return ::WSAGetLastError();
        }
        // The connection failed even if SO_ERROR holds no code. Returning 0 here would make the
        // constructor take the socket as connected.
        if (code == 0 && FD_ISSET(s, &failed)) {
            code = WSAECONNREFUSED;
        }
        return code;
    }
}

// Idle probes: the first after 5 s of silence, then every 2 s (Windows gives up after 10 in all).
void SetOptions(SOCKET s) {
    const BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    tcp_keepalive keepalive{};
    keepalive.onoff = 1;
    // Both times are in milliseconds. With a silent peer the tenth probe goes out 5 + 9 × 2 = 23 s
    // after the last data.
    keepalive.keepalivetime = 5000;
    keepalive.keepaliveinterval = 2000;
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepalive, sizeof keepalive, nullptr, 0, &returned, nullptr,
               nullptr);
}

}  // namespace

// Looks the host up, then tries its addresses in turn until one connects. All of it shares the one
// moment `until`, so no address gets a fresh limit. The destructor does not run when this throws,
// which is why a socket that failed is closed inside the loop and the list is freed before the
// last check.
TSocket::TSocket(const std::string& port, const TNetAddress& address,
                 std::chrono::milliseconds limit)
    : m_port(port),
      m_server(address.Server()),
      m_handle(static_cast<std::intptr_t>(INVALID_SOCKET)) {
    const Clock::time_point until = Clock::now() + limit;
    StartWinsock(port, m_server, limit);
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    struct TFound {
        int resolved = 0;
        ADDRINFOW* found = nullptr;
    };
    const std::wstring host = WideFromUtf8(address.host);
    const std::wstring service = std::to_wstring(address.port);
    // The lookup gets copies of host, service and hints, so it needs nothing from this stack frame
    // if it outlasts the wait. The second function frees the list, which exists only when the
    // lookup returned 0.
    const auto lookedUp = LookUpWithin<TFound>(
        until,
        [host, service, hints] {
            TFound f;
            f.resolved = ::GetAddrInfoW(host.c_str(), service.c_str(), &hints, &f.found);
            return f;
        },
        [](TFound& f) {
            if (f.resolved == 0) {
                ::FreeAddrInfoW(f.found);
            }
        });
    if (!lookedUp) {
        throw LookupTimedOut(port, m_server, limit, WSAETIMEDOUT);
    }
    ADDRINFOW* const found = lookedUp->found;
    if (const int resolved = lookedUp->resolved; resolved != 0) {
        throw ConnectFailure(port, m_server,
                             {TConnectFailure::NoSuchHost, resolved, SystemText(resolved)}, limit);
    }
    int last = WSAETIMEDOUT;
    for (const ADDRINFOW* a = found; a != nullptr; a = a->ai_next) {
        const SOCKET s = NewSocket(*a);
        if (s == INVALID_SOCKET) {
            last = ::WSAGetLastError();
            continue;
        }
        // This comes before connect, which would otherwise block past `until`. The socket stays
        // non-blocking, and Send and Receive count on that when they turn WSAEWOULDBLOCK into 0.
        u_long nonBlocking = 1;
        if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
            last = ::WSAGetLastError();
            ::closesocket(s);
            continue;
        }
        last = ConnectBy(s, *a, until);
        if (last == 0) {
            SetOptions(s);
            m_handle = static_cast<std::intptr_t>(s);
            break;
        }
        ::closesocket(s);
        // With the time used up the remaining addresses are not tried, and the failure is told as
        // a time-out even if this address was refused.
        if (Clock::now() >= until) {
            last = WSAETIMEDOUT;
            break;
        }
    }
    ::FreeAddrInfoW(found);
    if (static_cast<SOCKET>(m_handle) == INVALID_SOCKET) {
        throw ConnectFailure(port, m_server, {FailureOf(last), last, SystemText(last)}, limit);
    }
}

TSocket::~TSocket() {
    ::closesocket(static_cast<SOCKET>(m_handle));
}

// Gives how many bytes the system took, which may be fewer than offered: of 3,000,000 at most
// 1,048,576 go in one call, a cap that also keeps the size within an int. 0 means none could be
// taken now; nullopt means failure, with `error` filled in.
std::optional<std::size_t> TSocket::Send(std::span<const std::uint8_t> bytes, std::string& error) {
    const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    const int sent =
        ::send(static_cast<SOCKET>(m_handle), reinterpret_cast<const char*>(bytes.data()), size, 0);
    if (sent != SOCKET_ERROR) {
        return static_cast<std::size_t>(sent);
    }
    const int code = ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK || code == WSAEINTR) {
        return 0;
    }
    error = SystemText(code);
    return std::nullopt;
}

// 0 means that nothing has come yet; the end of the connection is an exception. The buffer needs
// room for at least one byte, since a recv asked for none may also give 0, which is read as the
// peer's closing.
std::size_t TSocket::Receive(std::span<std::uint8_t> buffer) {
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 20));
    const int got =
        ::recv(static_cast<SOCKET>(m_handle), reinterpret_cast<char*>(buffer.data()), size, 0);
    if (got > 0) {
        return static_cast<std::size_t>(got);
    }
    if (got == 0) {
        throw ConnectionLost(m_port, m_server, {}, 0);
    }
    const int code = ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK || code == WSAEINTR) {
        return 0;
    }
    throw ConnectionLost(m_port, m_server, SystemText(code), code);
}

std::size_t TSocket::Unacknowledged() {
    return 0;  // Windows 7 tells no count of the bytes a connection has still to deliver
}

TSocket::TReady TSocket::Wait(bool write, Clock::time_point until) {
    const SOCKET s = static_cast<SOCKET>(m_handle);
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_SET(s, &readable);
    // A connected socket is writable most of the time, so asking for this with nothing to send
    // would end the wait at once.
    if (write) {
        FD_SET(s, &writable);
    }
    timeval time = Remaining(until);
    TReady result;
    // A time-out and a failed select both leave `result` as it was made. A connection the peer
    // closed counts as readable, and the next Receive then reports it.
    if (::select(0, &readable, write ? &writable : nullptr, nullptr, &time) > 0) {
        result.readable = FD_ISSET(s, &readable) != 0;
        result.writable = write && FD_ISSET(s, &writable) != 0;
    }
    return result;
}

}  // namespace lumara
