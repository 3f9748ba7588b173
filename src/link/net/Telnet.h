#pragma once

// The telnet protocol as a client of a serial device server speaks it (RFC 854, with the binary
// and suppress-go-ahead options), and the COM port control option (RFC 2217) on top of it. No I/O
// here: bytes in, bytes out.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace lumara::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kEcho = 1;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPort = 44;

// COM-PORT-OPTION commands from the client; the server answers each with the command + 100 and
// the value now in force.
enum TComCommand : std::uint8_t {
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kNotifyLineState = 6,
    kNotifyModemState = 7,
    kSetLineStateMask = 10,
    kSetModemStateMask = 11,
    kPurgeData = 12,
};
inline constexpr std::uint8_t kServerOffset = 100;

// Values of SET-PARITY, SET-STOPSIZE, SET-CONTROL and PURGE-DATA that the link asks for.
inline constexpr std::uint8_t kParityNone = 1;
inline constexpr std::uint8_t kOneStopBit = 1;
inline constexpr std::uint8_t kNoFlowControl = 1;  // outbound, and both ways where the server
                                                   // knows no inbound setting of its own
inline constexpr std::uint8_t kNoInboundFlowControl = 14;
inline constexpr std::uint8_t kDtrOn = 8;
inline constexpr std::uint8_t kRtsOn = 11;
inline constexpr std::uint8_t kDtrOff = 9;
inline constexpr std::uint8_t kRtsOff = 12;
inline constexpr std::uint8_t kPurgeBoth = 3;

// Appends `data` as data on the connection: every 0xFF doubled.
void AppendEscaped(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);
// Appends IAC `verb` `option`.
void AppendNegotiation(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out);
// Appends IAC SB COM-PORT-OPTION `command` `value` IAC SE, the value's 0xFF doubled.
void AppendComCommand(std::uint8_t command, std::span<const std::uint8_t> value,
                      std::vector<std::uint8_t>& out);
// A value of SET-BAUDRATE: four bytes, most significant first.
std::array<std::uint8_t, 4> BaudValue(std::uint32_t baud);

// One telnet command read from the connection.
struct TTelnetEvent {
    enum class TKind {
        Negotiation,     // IAC WILL/WONT/DO/DONT option: `verb`, `option`
        Subnegotiation,  // IAC SB option ... IAC SE: `option`, `value` (unescaped)
        Command,         // IAC and any other byte (NOP, GA, BRK, ...): `verb`
    };
    TKind kind = TKind::Command;
    std::uint8_t verb = 0;
    std::uint8_t option = 0;
    std::vector<std::uint8_t> value;

    bool operator==(const TTelnetEvent&) const = default;
};

// Splits what a telnet server sends into data bytes and commands. A command cut between two
// reads is completed by the next. A subnegotiation longer than kLongestSubnegotiation is dropped
// whole (no server answers with one so long), so that a server cannot make it grow without end.
class TTelnetReader {
public:
    static constexpr std::size_t kLongestSubnegotiation = 256;

    // Data bytes (an IAC IAC as one 0xFF) go to `data`, whole commands to `events`, in the order
    // they came.
    void Feed(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& data,
              std::vector<TTelnetEvent>& events);

private:
    enum class TState { Data, Iac, Option, SubOption, Sub, SubIac };

    TState m_state = TState::Data;
    std::uint8_t m_verb = 0;
    std::uint8_t m_option = 0;
    std::vector<std::uint8_t> m_sub;
    bool m_subTooLong = false;
};

// Where an option of one side stands (RFC 1143, without the queue bits: the client asks for an
// option once).
enum class TOptionState {
    Off,      // not in force, not asked for
    Asked,    // asked for, no answer yet
    On,       // in force
    Refused,  // asked for and refused
};

// The client's side of a telnet connection to a serial device server: asks for binary
// transmission and suppress-go-ahead both ways and for COM port control, answers what the server
// asks (an option the client does not take is refused), and keeps the server's answers to
// COM-PORT-OPTION commands. What it sends goes to `out` for the caller to put on the connection.
class TTelnetClient {
public:
    // One answer of the server to a COM-PORT-OPTION command (the command + 100 and its value).
    struct TComReply {
        std::uint8_t command = 0;  // the client's command it answers (the +100 taken off)
        std::vector<std::uint8_t> value;
    };

    // The client's opening requests.
    void Start(std::vector<std::uint8_t>& out);
    // What the server sent: data bytes to `data`, the client's answers to `out`.
    void Feed(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& data,
              std::vector<std::uint8_t>& out);

    // The client's option (WILL/WONT) and the server's (DO/DONT).
    TOptionState Local(std::uint8_t option) const { return m_local[option]; }
    TOptionState Remote(std::uint8_t option) const { return m_remote[option]; }

    // The server's answers to COM-PORT-OPTION commands since the last call, oldest first.
    // Notifications of line and modem state are not answers and are not kept.
    std::vector<TComReply> TakeReplies() { return std::exchange(m_replies, {}); }
    // Answers kept at the most, the oldest dropped beyond (a server that keeps answering what
    // nobody asked).
    static constexpr std::size_t kKeptReplies = 64;

private:
    void Handle(const TTelnetEvent& event, std::vector<std::uint8_t>& out);

    TTelnetReader m_reader;
    std::vector<TTelnetEvent> m_events;
    std::array<TOptionState, 256> m_local{};
    std::array<TOptionState, 256> m_remote{};
    std::vector<TComReply> m_replies;
};

}  // namespace lumara::telnet
