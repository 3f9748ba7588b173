/*
 * Chains two helper processes: a TCP server on the device's tty, and a bridge from that server to
 * a pseudo-terminal for the bench. The constructor picks a port number, starts the server, polls
 * until the port takes a connection, and only then starts the bridge and polls for its link. Both
 * processes keep their output in the object's temporary folder, and the errors thrown here quote
 * it. The order matters, because the bridge connects to the port as it starts.
 */
#include "DeviceServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace lumara::test {
namespace {

// A TCP port of the loopback interface that nothing listens on now.
int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    // The zeroed address asks for port 0, which makes the kernel choose a free port; getsockname
    // then reads back which one it chose.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    // Closed before the number is handed out, since ser2net has to bind the port itself.
    if (fd >= 0) {
        ::close(fd);
    }
    if (port == 0) {
        throw std::runtime_error("no free TCP port on the loopback interface");
    }
    return port;
}

// Whether something listens on `port` of the loopback interface.
bool Listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // This is a real connection, so the server sees the probe as a client that leaves at once.
    const bool up =
        fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return up;
}

// Whether an executable `program` lies in a folder of PATH. For "/usr/bin:/bin" the first colon is
// at 8, so "/usr/bin" is tried, then "/bin" from 9 on. Empty entries are skipped.
bool OnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = folders.find(':', start);
        const std::string folder =
            folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        // Without this stop, npos + 1 would wrap round to 0 and the walk would start over.
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

// Polls `ready` every 20 ms and gives up with false after 10 seconds. The condition is tried
// before the first sleep, so something already up costs no delay.
template <typename Ready>
bool WaitFor(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

bool TDeviceServer::Available() {
    return OnPath("ser2net") && OnPath("socat");
}

TDeviceServer::TDeviceServer(const std::string& deviceTty) {
    const int port = FreeLoopbackPort();
    // The device's line as the server sets it; "local": no modem lines to wait for.
    const std::string config = m_dir.Write("ser2net.yaml",
                                           "connection: &lumara\n"
                                           "  accepter: tcp,127.0.0.1," +
                                               std::to_string(port) +
                                               "\n"
                                               "  connector: serialdev," +
                                               deviceTty +
                                               ",115200n81,local\n"
                                               "  options:\n"
                                               "    kickolduser: true\n");
    // -n: in the foreground, -u: no UUCP lock files.
    m_server = std::make_unique<TProcess>(
        std::vector<std::string>{"ser2net", "-n", "-u", "-c", config, "-P", m_dir.File("pid")},
        m_dir.File("ser2net.out"), m_dir.File("ser2net.err"));
    if (!WaitFor([&] { return Listening(port); })) {
        throw std::runtime_error("ser2net did not come up: " + m_server->Err());
    }
    m_port = m_dir.File("ttyNET0");
    m_bridge = std::make_unique<TProcess>(
        std::vector<std::string>{"socat", "PTY,link=" + m_port + ",raw,echo=0",
                                 "TCP:127.0.0.1:" + std::to_string(port)},
        m_dir.File("socat.out"), m_dir.File("socat.err"));
    // exists() follows the link, so this holds once both the link and the terminal behind it are
    // there.
    if (!WaitFor([&] { return std::filesystem::exists(m_port); })) {
        throw std::runtime_error("socat made no pseudo-terminal: " + m_bridge->Err());
    }
}

// The bridge goes before the server it is connected to, and both before m_dir, which holds their
// files.
TDeviceServer::~TDeviceServer() {
    m_bridge.reset();
    m_server.reset();
}

}  // namespace lumara::test
