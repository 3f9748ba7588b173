#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Files.h"
#include "Process.h"

namespace lumara::test {

// This process and its children in a network namespace of their own, with only its loopback up
// (it needs root): nothing a test connects to can be outside this machine, and no server of the
// machine (a system ser2net on its default ports) is in reach. Once per process; true when the
// process is in such a namespace.
bool EnterPrivateNetwork();

// In the private network: an address whose host never answers. Its network is routed to a tun
// device that nobody reads, so a connection's SYN is taken and dropped without a word. Empty when
// there is no private network or no tun device.
std::string SilentHost();

// A TCP port of 127.0.0.1 that nobody listens on now.
std::uint16_t FreePort();

// How the RFC 2217 server fixture behaves.
struct TRfc2217Behaviour {
    bool answerOptions = true;   // false: never answers the telnet negotiation
    bool refuseComPort = false;  // answers WILL COM-PORT-OPTION with DONT
    std::uint32_t baud = 0;      // the baud rate it says it set; 0: the one asked for
    bool confirmLines = true;    // answers SET-CONTROL for DTR and RTS
    bool refuseDtr = false;      // answers DTR ON with DTR OFF
    // Closes the connection once this many data bytes have come.
    std::size_t closeAfter = std::numeric_limits<std::size_t>::max();
    // Closes the connection, unconfirmed, at the first purge after this many blocks answered: a
    // server gone between two blocks.
    std::size_t closeAtPurgeAfterBlocks = std::numeric_limits<std::size_t>::max();
    bool ipv6 = false;  // listens on ::1 rather than 127.0.0.1
};

// A small RFC 2217 server on 127.0.0.1 (or ::1) with a detector behind it: it answers the telnet
// and COM port options as `behaviour` says, records every request of the client, and answers every
// whole block that comes (a length field and its payload) with 0x11. Its own decoding of the
// stream, independent of the link's. Serves one connection at a time until it goes.
class TRfc2217Server {
public:
    explicit TRfc2217Server(TRfc2217Behaviour behaviour = {});
    ~TRfc2217Server();
    TRfc2217Server(const TRfc2217Server&) = delete;
    TRfc2217Server& operator=(const TRfc2217Server&) = delete;

    std::uint16_t Port() const { return m_port; }
    // "rfc2217://127.0.0.1:PORT" ("rfc2217://[::1]:PORT").
    std::string Name() const;
    // The client's requests in order: "WILL 44", "DO 0", "SET-BAUDRATE 115200", "SET-CONTROL 8",
    // "PURGE-DATA 3", "BLOCK 1026" (a whole block and its length), "CONNECT", "CLOSED".
    std::vector<std::string> Requests() const;
    // The data bytes received, as they came after unescaping.
    std::vector<std::uint8_t> Data() const;

private:
    void Serve();
    void Session(int fd);
    void Note(std::string request);

    TRfc2217Behaviour m_behaviour;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::vector<std::uint8_t> m_data;
    std::thread m_thread;
};

// What a misbehaving server of TFloodServer sends, for ever, never reading a byte.
enum class TFlood {
    Data,      // data bytes (no telnet command among them), from the moment it accepts
    AskingDo,  // IAC DO ECHO again and again: a telnet client refuses each with a WONT
};

// A server on 127.0.0.1 that, once it accepts a connection, sends as `flood` says as fast as the
// connection takes it and reads nothing, until the client goes or the object does. One connection
// at a time.
class TFloodServer {
public:
    explicit TFloodServer(TFlood flood);
    ~TFloodServer();
    TFloodServer(const TFloodServer&) = delete;
    TFloodServer& operator=(const TFloodServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    // The bytes sent to the connections so far.
    std::uint64_t Sent() const { return m_sent; }

private:
    void Serve();

    TFlood m_flood;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_sent{0};
    std::thread m_thread;
};

// Debian's ser2net serving a tty on 127.0.0.1: one port speaking RFC 2217 (its
// telnet(rfc2217) accepter) and one of raw TCP, 115200 8N1 without flow control, the tty's
// modem lines not looked at (local). Killed when the object goes.
class TSer2net {
public:
    explicit TSer2net(const std::string& tty);
    ~TSer2net();
    TSer2net(const TSer2net&) = delete;
    TSer2net& operator=(const TSer2net&) = delete;

    std::string Rfc2217() const { return "rfc2217://127.0.0.1:" + std::to_string(m_telnet); }
    std::string Tcp() const { return "tcp://127.0.0.1:" + std::to_string(m_tcp); }
    // Ends the server at once, its connections with it (SIGKILL).
    void Kill();
    // Whether ser2net is there at all (the package installed).
    static bool Installed();

private:
    TTempDir m_dir;
    std::uint16_t m_telnet = 0;
    std::uint16_t m_tcp = 0;
    std::unique_ptr<TProcess> m_process;
};

}  // namespace lumara::test
