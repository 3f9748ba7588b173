/*
 * Network peers for tests that run on this machine alone: a private network namespace with a host
 * that does not answer, a scripted RFC 2217 server, a server that floods its client, and a real
 * ser2net on a given terminal. The two servers written here work alike: the constructor listens on
 * a loopback port the kernel picks and then starts a thread, which polls in 50 ms steps so that it
 * notices m_stop, and the destructor joins it before closing the listener. A socket belongs to the
 * namespace it was made in, so EnterPrivateNetwork has to come before the servers and clients that
 * are to meet there.
 */
#include "NetServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumara::test {
namespace {

constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;
// WILL, WONT, DO and DONT are the consecutive codes 251 to 254; Session relies on this for its
// range test and for its index into the verbs' names.
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kComPort = 44;

// Reads the flags first and adds to them, so that those already set stay. The zeroed request and
// the bound of IFNAMSIZ - 1 keep the name terminated.
bool SetFlags(int sock, const char* name, short add) {
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(sock, SIOCGIFFLAGS, &request) != 0) {
        return false;
    }
    request.ifr_flags = static_cast<short>(request.ifr_flags | add);
    return ::ioctl(sock, SIOCSIFFLAGS, &request) == 0;
}

// `request` chooses between address and netmask: both ioctls take their sockaddr from the same
// place in ifreq, so one body serves the two.
bool SetAddress(int sock, const char* name, unsigned long request, const char* address) {
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &in.sin_addr);
    std::memcpy(&ifr.ifr_addr, &in, sizeof in);
    return ::ioctl(sock, request, &ifr) == 0;
}

// The tun device that takes the silent host's packets; kept open, never read.
int g_tun = -1;

// The words that begin a request's entry in the log. A code not listed here is logged under the
// common name, with its value bytes but without the code.
const char* CommandName(std::uint8_t command) {
    switch (command) {
        case 1:
            return "SET-BAUDRATE";
        case 2:
            return "SET-DATASIZE";
        case 3:
            return "SET-PARITY";
        case 4:
            return "SET-STOPSIZE";
        case 5:
            return "SET-CONTROL";
        case 12:
            return "PURGE-DATA";
        default:
            return "COM-PORT";
    }
}

// send may take a part, so the loop goes on from where it stopped. A peer that has gone ends it
// quietly, and MSG_NOSIGNAL keeps SIGPIPE from ending the test's process.
void SendAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

// Looks the port up in the kernel's socket tables instead of connecting, so the server sees no
// stray client. State 0A is LISTEN, and the port is the hexadecimal part after the last colon:
// "0100007F:1F90" is port 8080.
bool Listening(std::uint16_t port) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot;
            std::string local;
            std::string remote;
            std::string state;
            fields >> slot >> local >> remote >> state;
            const auto colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos &&
                std::stoul(local.substr(colon + 1), nullptr, 16) == port) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool EnterPrivateNetwork() {
    // Runs once, and later calls get the first result. unshare moves the calling thread alone, and
    // threads it starts afterwards inherit the namespace, so the first call belongs in the thread
    // that will start the others.
    static const bool entered = [] {
        if (::unshare(CLONE_NEWNET) != 0) {
            return false;
        }
        const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const bool up = sock >= 0 && SetFlags(sock, "lo", IFF_UP);
        if (up) {
            g_tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
            ifreq ifr{};
            std::strncpy(ifr.ifr_name, "silent0", IFNAMSIZ - 1);
            ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
            if (g_tun < 0 || ::ioctl(g_tun, TUNSETIFF, &ifr) != 0 ||
                !SetAddress(sock, "silent0", SIOCSIFADDR, "10.255.0.1") ||
                !SetAddress(sock, "silent0", SIOCSIFNETMASK, "255.255.255.0") ||
                !SetFlags(sock, "silent0", IFF_UP)) {
                if (g_tun >= 0) {
                    ::close(g_tun);
                }
                g_tun = -1;
            }
        }
        if (sock >= 0) {
            ::close(sock);
        }
        return up;
    }();
    return entered;
}

std::string SilentHost() {
    // An address on the tun's network that nobody holds: a connection to it is neither accepted
    // nor refused, and waits until the caller gives up.
    return EnterPrivateNetwork() && g_tun >= 0 ? "10.255.0.2" : "";
}

std::uint16_t FreePort() {
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof in;
    // `in` still has port 0, which lets the kernel choose; getsockname then reads the choice back.
    if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 ||
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&in), &size) != 0) {
        throw std::runtime_error("no free port");
    }
    ::close(sock);
    return ntohs(in.sin_port);
}

// The socket listens before the thread starts, so a client may connect as soon as the constructor
// returns; it waits in the backlog until Serve accepts it.
TRfc2217Server::TRfc2217Server(TRfc2217Behaviour behaviour) : m_behaviour(behaviour) {
    const int family = behaviour.ipv6 ? AF_INET6 : AF_INET;
    m_listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Large enough for an address of either family; `size` tells bind which one it holds.
    sockaddr_storage address{};
    socklen_t size = 0;
    if (behaviour.ipv6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = in6addr_loopback;
        size = sizeof in6;
    } else {
        auto& in = reinterpret_cast<sockaddr_in&>(address);
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof in;
    }
    auto* const bound = reinterpret_cast<sockaddr*>(&address);
    if (::bind(m_listener, bound, size) != 0 || ::listen(m_listener, 4) != 0 ||
        ::getsockname(m_listener, bound, &size) != 0) {
        throw std::runtime_error("the RFC 2217 fixture cannot listen");
    }
    m_port = ntohs(behaviour.ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                  : reinterpret_cast<sockaddr_in&>(address).sin_port);
    m_thread = std::thread([this] { Serve(); });
}

// The thread sees m_stop within one poll step. Joining comes before closing, so that the thread
// cannot poll or accept on a closed descriptor.
TRfc2217Server::~TRfc2217Server() {
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
}

std::string TRfc2217Server::Name() const {
    // The brackets part the colons of the IPv6 address from the one before the port.
    return std::string(m_behaviour.ipv6 ? "rfc2217://[::1]:" : "rfc2217://127.0.0.1:") +
           std::to_string(m_port);
}

// Returns a copy taken under the lock, since the server's thread may be adding entries while the
// test reads.
std::vector<std::string> TRfc2217Server::Requests() const {
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<std::uint8_t> TRfc2217Server::Data() const {
    const std::lock_guard lock(m_mutex);
    return m_data;
}

void TRfc2217Server::Note(std::string request) {
    const std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(request));
}

// Serves one client at a time; another waits in the backlog until the session ends. Each session's
// entries stand between CONNECT and CLOSED, and CLOSED is noted after the descriptor is closed.
void TRfc2217Server::Serve() {
    while (!m_stop) {
        pollfd pfd{m_listener, POLLIN, 0};
        if (::poll(&pfd, 1, 50) != 1) {
            continue;
        }
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            Note("CONNECT");
            Session(fd);
            ::close(fd);
            Note("CLOSED");
        }
    }
}

// Takes the Telnet stream apart byte by byte, plays the device behind it and answers port
// requests. The state outlives each recv, so a command split between two reads is understood as
// one that came whole; a new connection starts afresh.
void TRfc2217Server::Session(int fd) {
    enum class TState { Data, Iac, Option, Sub, SubIac } state = TState::Data;
    std::uint8_t verb = 0;
    std::vector<std::uint8_t> sub;
    std::vector<std::uint8_t> block;  // the device's bytes of the block under way
    std::size_t dataBytes = 0;
    std::size_t blocks = 0;  // answered
    std::uint8_t buffer[4096];
    while (!m_stop) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 50) != 1) {
            continue;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // 0 is the client's orderly close and a negative result an error; both end the session.
        if (got <= 0) {
            return;
        }
        // Answers to one read are gathered here and sent together after its last byte. A return
        // from within the loop drops them, so the client sees the connection close without them.
        std::vector<std::uint8_t> out;
        const auto data = [&](std::uint8_t byte) {
            {
                const std::lock_guard lock(m_mutex);
                m_data.push_back(byte);
            }
            block.push_back(byte);
            // A block is two length bytes, high byte first, and that many payload bytes: after 0
            // and 3 it is complete at 5 bytes, after 0 and 0 at once. It is answered with one
            // byte, 0x11, and the next byte begins a new length.
            if (block.size() >= 2 && block.size() == 2u + (block[0] << 8 | block[1])) {
                Note("BLOCK " + std::to_string(block.size()));
                block.clear();
                out.push_back(0x11);
                ++blocks;
            }
            ++dataBytes;
        };
        for (ssize_t k = 0; k < got; ++k) {
            const std::uint8_t byte = buffer[k];
            switch (state) {
                case TState::Data:
                    if (byte == kIac) {
                        state = TState::Iac;
                    } else {
                        data(byte);
                    }
                    break;
                case TState::Iac:
                    // A data byte of 255 travels doubled; the pair counts as one byte of data.
                    if (byte == kIac) {
                        data(kIac);
                        state = TState::Data;
                    } else if (byte == kSb) {
                        sub.clear();
                        // With 255 and 250 dealt with above, this leaves 251 to 254, the commands
                        // followed by an option byte. Lower codes are dropped without an argument.
                        state = TState::Sub;
                    } else if (byte >= kWill) {
                        verb = byte;
                        state = TState::Option;
                    } else {
                        state = TState::Data;
                    }
                    break;
                case TState::Option: {
                    static const char* const kVerbs[] = {"WILL", "WONT", "DO", "DONT"};
                    Note(std::string(kVerbs[verb - kWill]) + " " + std::to_string(byte));
                    // WONT and DONT are logged but get no answer. WILL 44 is answered with DO 44,
                    // or with DONT 44 under refuseComPort; a DO is answered with WILL whatever the
                    // option.
                    if (m_behaviour.answerOptions && (verb == kWill || verb == kDo)) {
                        const bool refuse = byte == kComPort && m_behaviour.refuseComPort;
                        out.insert(out.end(), {kIac,
                                               static_cast<std::uint8_t>(
                                                   verb == kWill ? (refuse ? kDont : kDo) : kWill),
                                               byte});
                    }
                    state = TState::Data;
                    break;
                }
                case TState::Sub:
                    if (byte == kIac) {
                        state = TState::SubIac;
                    } else {
                        sub.push_back(byte);
                    }
                    break;
                case TState::SubIac:
                    if (byte == kIac) {
                        sub.push_back(kIac);
                        state = TState::Sub;
                        break;
                    }
                    state = TState::Data;
                    // Drops a subnegotiation that is not closed by SE, is for another option, or
                    // is too short to hold the option and a command.
                    if (byte != kSe || sub.size() < 2 || sub[0] != kComPort) {
                        break;
                    }
                    const std::uint8_t command = sub[1];
                    std::vector<std::uint8_t> value(sub.begin() + 2, sub.end());
                    std::string text = std::string(CommandName(command));
                    // The rate is four bytes, high byte first: 0, 1, 194, 0 is 65536 + 49664 =
                    // 115200. The log keeps the rate asked for, while a nonzero `baud` replaces it
                    // in the answer.
                    if (command == 1 && value.size() == 4) {
                        text += " " + std::to_string(std::uint32_t{value[0]} << 24 |
                                                     std::uint32_t{value[1]} << 16 |
                                                     std::uint32_t{value[2]} << 8 | value[3]);
                        if (m_behaviour.baud != 0) {
                            const std::uint32_t b = m_behaviour.baud;
                            value = {static_cast<std::uint8_t>(b >> 24),
                                     static_cast<std::uint8_t>(b >> 16),
                                     static_cast<std::uint8_t>(b >> 8),
                                     static_cast<std::uint8_t>(b)};
                        }
                    } else {
                        for (const std::uint8_t v : value) {
                            text += " " + std::to_string(v);
                        }
                    }
                    Note(text);
                    // A purge forgets a block that came in part, so the next data byte is read as
                    // the start of a length. Once enough blocks have been answered, the connection
                    // closes here with the purge itself unanswered.
                    if (command == 12) {
                        block.clear();
                        if (blocks >= m_behaviour.closeAtPurgeAfterBlocks) {
                            return;
                        }
                    }
                    // 8 asks for DTR on, and answering 9 tells the client that it is off. The log
                    // already holds the 8.
                    if (command == 5 && value == std::vector<std::uint8_t>{8} &&
                        m_behaviour.refuseDtr) {
                        value = {9};
                    }
                    // 8, 9, 11 and 12 switch DTR or RTS, while 10 asks for the state of RTS.
                    // Without confirmLines the switches get no answer, but the question still
                    // does.
                    const bool line = command == 5 && value.size() == 1 && value[0] >= 8 &&
                                      value[0] <= 12 && value[0] != 10;
                    if (m_behaviour.answerOptions && (!line || m_behaviour.confirmLines)) {
                        // The server's reply code is the client's command plus 100, so 1 is
                        // answered as 101. A value byte of 255 is doubled, or the client would
                        // take it for the start of a command.
                        out.insert(out.end(),
                                   {kIac, kSb, kComPort, static_cast<std::uint8_t>(command + 100)});
                        for (const std::uint8_t v : value) {
                            out.push_back(v);
                            if (v == kIac) {
                                out.push_back(kIac);
                            }
                        }
                        out.insert(out.end(), {kIac, kSe});
                    }
                    break;
            }
            // Tested after each byte, so the session ends at the very data byte that reaches the
            // limit, and what follows it in the buffer is not recorded. Telnet commands do not add
            // to the count.
            if (dataBytes >= m_behaviour.closeAfter) {
                return;
            }
        }
        SendAll(fd, out);
    }
}

TFloodServer::TFloodServer(TFlood flood) : m_flood(flood) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof in;
    auto* const bound = reinterpret_cast<sockaddr*>(&in);
    if (::bind(m_listener, bound, size) != 0 || ::listen(m_listener, 4) != 0 ||
        ::getsockname(m_listener, bound, &size) != 0) {
        throw std::runtime_error("the flooding server cannot listen");
    }
    m_port = ntohs(in.sin_port);
    m_thread = std::thread([this] { Serve(); });
}

TFloodServer::~TFloodServer() {
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
}

// Sends one prepared pattern round and round to one client at a time, as fast as the client takes
// it, and goes back to accepting when that client has gone.
void TFloodServer::Serve() {
    std::vector<std::uint8_t> pattern(64 << 10);
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        if (m_flood == TFlood::Data) {
            pattern[k] = static_cast<std::uint8_t>('A' + k % 26);
        } else {
            // Each three bytes are a whole DO request for option 1, so this flood holds no data
            // byte at all.
            static constexpr std::uint8_t kAskEcho[] = {kIac, kDo, 1};
            pattern[k] = kAskEcho[k % 3];
        }
    }
    // 65536 bytes become 65535, which is 21845 whole commands, so the step from the end back to
    // the start does not break one.
    pattern.resize(pattern.size() - pattern.size() % 3);
    while (!m_stop) {
        pollfd listening{m_listener, POLLIN, 0};
        if (::poll(&listening, 1, 50) != 1) {
            continue;
        }
        // Non-blocking, so that a client that stops reading cannot hold the thread inside send;
        // the loop comes back to poll and to m_stop.
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        // Sends whole patterns, so that a command is never cut; what was cut short is sent on.
        std::size_t at = 0;
        while (!m_stop) {
            pollfd pfd{fd, POLLOUT, 0};
            if (::poll(&pfd, 1, 50) != 1) {
                continue;
            }
            // poll reports these two without being asked for them.
            if ((pfd.revents & (POLLERR | POLLHUP)) != 0) {
                break;
            }
            const ssize_t sent =
                ::send(fd, pattern.data() + at, pattern.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            // A full buffer or an interrupted call leaves `at` where it was, and the next turn
            // offers the same bytes again.
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                break;
            }
            if (sent > 0) {
                // Counts what the kernel took for sending, which may be more than the client has
                // read.
                m_sent += static_cast<std::uint64_t>(sent);
                at = (at + static_cast<std::size_t>(sent)) % pattern.size();
            }
        }
        ::close(fd);
    }
}

// Offers the same terminal on two ports, one speaking Telnet with RFC 2217 and one plain TCP, and
// returns once ser2net listens on both.
TSer2net::TSer2net(const std::string& tty) {
    m_telnet = FreePort();
    m_tcp = FreePort();
    // FreePort closes its socket before returning, so the kernel may hand out the same number
    // twice.
    while (m_tcp == m_telnet) {
        m_tcp = FreePort();
    }
    const std::string connector = "    connector: serialdev," + tty + ",115200n81,local\n";
    const std::string config = m_dir.Write(
        "ser2net.yaml", "connection: &rfc2217\n    accepter: telnet(rfc2217),tcp,127.0.0.1," +
                            std::to_string(m_telnet) + "\n" + connector +
                            "connection: &tcp\n    accepter: tcp,127.0.0.1," +
                            std::to_string(m_tcp) + "\n" + connector);
    // With -n ser2net does not detach, so the process started here stays the server itself and
    // Kill reaches it by its pid.
    m_process =
        std::make_unique<TProcess>(std::vector<std::string>{"/usr/sbin/ser2net", "-n", "-u", "-c",
                                                            config, "-P", m_dir.File("pid")},
                                   m_dir.File("out"), m_dir.File("err"));
    // Starting the program does not mean that it listens yet, so both ports are watched for up to
    // five seconds. On failure the exception carries what ser2net wrote to stderr.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(Listening(m_telnet) && Listening(m_tcp))) {
        if (std::chrono::steady_clock::now() > until) {
            throw std::runtime_error("ser2net does not listen: " +
                                     ReadWholeFile(m_dir.File("err")));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TSer2net::~TSer2net() {
    Kill();
}

// A test may call this to make the server vanish in mid-connection. Wait collects the dead process
// before the handle goes, and the reset makes the destructor's later call do nothing.
void TSer2net::Kill() {
    if (m_process) {
        ::kill(m_process->Pid(), SIGKILL);
        m_process->Wait();
        m_process.reset();
    }
}

// Tests the same path that the constructor runs, so a caller can find out beforehand whether a
// start is possible.
bool TSer2net::Installed() {
    return ::access("/usr/sbin/ser2net", X_OK) == 0;
}

}  // namespace lumara::test
