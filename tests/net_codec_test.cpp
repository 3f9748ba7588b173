// Network port names and the telnet / RFC 2217 codec of the network link: tables of names, of
// server streams cut at every byte, and of the client's answers.

#include <gtest/gtest.h>

#include "link/net/NetPort.h"
#include "link/net/Telnet.h"

namespace lumara {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace telnet;

// Three kinds of row: not a network name, where only `name` and `network` matter; a name that
// parses, with `error` null and the last three fields compared; a refused one, with `error` set
// and those three left at their defaults.
struct TNameCase {
    const char* name;
    bool network;       // IsNetworkPortName
    const char* error;  // a part of EPortName's message; null when it parses
    TNetProtocol protocol = TNetProtocol::Rfc2217;
    // As the parser gives it, without the brackets of an IPv6 address: "[fd00::7]" becomes
    // "fd00::7".
    const char* host = "";
    std::uint16_t port = 0;

    friend void PrintTo(const TNameCase& c, std::ostream* out) { *out << c.name; }
};

class PortNameTest : public ::testing::TestWithParam<TNameCase> {};

TEST_P(PortNameTest, NameIsParsedOrRefusedWithTheFormWanted) {
    const TNameCase& c = GetParam();
    EXPECT_EQ(IsNetworkPortName(c.name), c.network) << c.name;
    if (!c.network) {
        // Local names such as COM7 are never handed to the parser.
        return;
    }
    if (c.error == nullptr) {
        const TNetAddress address = ParseNetworkPort(c.name);
        EXPECT_EQ(address.protocol, c.protocol);
        EXPECT_EQ(address.host, c.host);
        EXPECT_EQ(address.port, c.port);
        return;
    }
    try {
        ParseNetworkPort(c.name);
        ADD_FAILURE() << c.name << " parsed";
    } catch (const EPortName& error) {
        // Only a part is looked for, so a row may give just the words that tell its fault from
        // others.
        EXPECT_NE(error.Message().find(c.error), std::string::npos) << error.Message();
        EXPECT_NE(error.Message().find(std::string(kNetPortForm)), std::string::npos);
        // rfind from position 0 can match only at the start, so this asks whether the message
        // begins with the name as typed.
        EXPECT_EQ(error.Message().rfind("Неверное имя сетевого порта " + std::string(c.name), 0),
                  0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, PortNameTest,
    ::testing::Values(
        TNameCase{"/dev/ttyUSB0", false, nullptr}, TNameCase{"COM7", false, nullptr},
        TNameCase{"ttyS0", false, nullptr}, TNameCase{"COM1:", false, nullptr},
        TNameCase{"rfc2217://bench-box:2217", true, nullptr, TNetProtocol::Rfc2217, "bench-box",
                  2217},
        TNameCase{"RFC2217://10.0.0.5:4001", true, nullptr, TNetProtocol::Rfc2217, "10.0.0.5",
                  4001},
        TNameCase{"tcp://[fd00::7]:65535", true, nullptr, TNetProtocol::RawTcp, "fd00::7", 65535},
        TNameCase{"tcp://[::ffff:127.0.0.1]:1", true, nullptr, TNetProtocol::RawTcp,
                  "::ffff:127.0.0.1", 1},
        TNameCase{"tcp://h.example_1:007", true, nullptr, TNetProtocol::RawTcp, "h.example_1", 7},
        TNameCase{"rfc2217://bench", true, "не указан порт"},
        TNameCase{"rfc2217://bench:", true, "не указан порт"},
        TNameCase{"tcp://bench:0", true, "порт 0 вне диапазона от 1 до 65535"},
        TNameCase{"tcp://bench:65536", true, "порт 65536 вне диапазона"},
        TNameCase{"tcp://bench:99999999999999999999", true, "вне диапазона"},
        TNameCase{"tcp://bench:-1", true, "порт -1 не число"},
        TNameCase{"tcp://bench:80/x", true, "порт 80/x не число"},
        TNameCase{"tcp://:4001", true, "не указан узел"},
        TNameCase{"tcp://fe80::1:4001", true, "адрес IPv6 пишется в квадратных скобках"},
        TNameCase{"tcp://[fe80::1:4001", true, "нет закрывающей скобки"},
        TNameCase{"tcp://[bench]:4001", true, "в скобках не адрес IPv6"},
        TNameCase{"tcp://[fd00::7]4001", true, "не указан порт"},
        TNameCase{"tcp://be nch:4001", true, "недопустимый знак"},
        TNameCase{"ftp://bench:21", true, "неизвестная схема ftp"},
        TNameCase{"rfc2217:bench:2217", true, "после схемы нет //"},
        TNameCase{"TCP:bench:4001", true, "после схемы нет //"}),
    [](const auto& row) { return "Row" + std::to_string(row.index); });

TEST(TelnetCodecTest, DataIsEscapedAndCommandsFramed) {
    Bytes out;
    // 0xFF opens a telnet command, so as data it is sent twice: five bytes with three 0xFF among
    // them become eight. Other bytes pass unchanged.
    AppendEscaped(Bytes{0x00, 0xFF, 0x11, 0xFF, 0xFF}, out);
    EXPECT_EQ(out, (Bytes{0x00, 0xFF, 0xFF, 0x11, 0xFF, 0xFF, 0xFF, 0xFF}));
    out.clear();
    // Four bytes, highest first: 115200 is 0x0001C200.
    const auto baud = BaudValue(115200);
    AppendComCommand(kSetBaudRate, baud, out);
    EXPECT_EQ(out, (Bytes{kIac, kSb, kComPort, 1, 0x00, 0x01, 0xC2, 0x00, kIac, kSe}));
    out.clear();
    // Not a real speed, but a value with three 0xFF bytes. They are doubled inside the command
    // too, so four bytes become seven; otherwise 0xFF could be taken for the IAC that ends it.
    AppendComCommand(kSetBaudRate, BaudValue(0xFF00FFFF), out);
    EXPECT_EQ(out,
              (Bytes{kIac, kSb, kComPort, 1, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, kIac, kSe}));
}

// What a server sends, and what the reader makes of it; fed whole, then cut in two at every byte.
struct TStreamCase {
    const char* name;
    Bytes stream;
    Bytes data;
    // Data and events are collected apart, so a row says nothing of their order relative to each
    // other.
    std::vector<TTelnetEvent> events;

    friend void PrintTo(const TStreamCase& c, std::ostream* out) { *out << c.name; }
};

class TelnetStreamTest : public ::testing::TestWithParam<TStreamCase> {};

TEST_P(TelnetStreamTest, DataAndCommandsAreTheSameWhereverTheStreamIsCut) {
    const TStreamCase& c = GetParam();
    // Both ends are included, so one of the two pieces is empty at the first and last cut; a
    // stream of 8 bytes is read 9 times.
    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
        // A new reader for each cut, since it keeps its place in an unfinished command from one
        // Feed to the next.
        TTelnetReader reader;
        Bytes data;
        std::vector<TTelnetEvent> events;
        const std::span<const std::uint8_t> stream(c.stream);
        reader.Feed(stream.first(cut), data, events);
        // Adds to what the first call left in `data` and `events`, so together they must equal the
        // result of one whole read.
        reader.Feed(stream.subspan(cut), data, events);
        EXPECT_EQ(data, c.data) << "cut at " << cut;
        EXPECT_EQ(events, c.events) << "cut at " << cut;
    }
}

using TKind = TTelnetEvent::TKind;
// Payloads are expected with the framing gone and a doubled 0xFF made single. In the last row IAC
// DO arrives before the subnegotiation was closed: the unfinished one gives no event, the DO is
// taken as usual, and 0x11 after it is data again. Row names become test names, so they may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Streams, TelnetStreamTest,
    ::testing::Values(
        TStreamCase{"ReplyAfterAModemNotification",
                    {kIac, kSb, kComPort, 107, 0x30, kIac, kSe, 0x11},
                    {0x11},
                    {{TKind::Subnegotiation, kSb, kComPort, {107, 0x30}}}},
        TStreamCase{
            "DoubledIacIsOneDataByte", {0xFF, 0xFF, 0x11, 0xFF, 0xFF}, {0xFF, 0x11, 0xFF}, {}},
        TStreamCase{"NegotiationBetweenData",
                    {0x05, kIac, kWill, kEcho, kIac, 241, 0x06},
                    {0x05, 0x06},
                    {{TKind::Negotiation, kWill, kEcho, {}}, {TKind::Command, 241, 0, {}}}},
        TStreamCase{"IacInsideASubnegotiation",
                    {kIac, kSb, kComPort, 101, 0xFF, 0xFF, 0x00, 0x01, kIac, kSe},
                    {},
                    {{TKind::Subnegotiation, kSb, kComPort, {101, 0xFF, 0x00, 0x01}}}},
        TStreamCase{"SubnegotiationBrokenOffByACommand",
                    {kIac, kSb, kComPort, 107, kIac, kDo, kBinary, 0x11},
                    {0x11},
                    {{TKind::Negotiation, kDo, kBinary, {}}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TelnetCodecTest, OverlongSubnegotiationIsDroppedNotKept) {
    TTelnetReader reader;
    Bytes stream{kIac, kSb, kComPort};
    // Ten bytes over the limit, so the result does not hang on whether the option byte is counted.
    stream.insert(stream.end(), TTelnetReader::kLongestSubnegotiation + 10, 0x41);
    stream.insert(stream.end(), {kIac, kSe, 0x11});
    Bytes data;
    std::vector<TTelnetEvent> events;
    reader.Feed(stream, data, events);
    // None of the dropped bytes may turn up as data, and the reader must still find the closing
    // IAC SE to take 0x11 after it.
    EXPECT_EQ(data, Bytes{0x11});
    EXPECT_TRUE(events.empty());
}

// The client asks once and answers only what changes an option: a server's own requests for
// options the client does not take are refused, its answers to the client's requests are not
// answered again.
TEST(TelnetClientTest, AnswersOnlyWhatChangesAnOption) {
    TTelnetClient client;
    Bytes out;
    client.Start(out);
    // COM-PORT-OPTION is only offered with WILL; binary and suppress-go-ahead are asked for in
    // both directions.
    EXPECT_EQ(out, (Bytes{kIac, kWill, kBinary, kIac, kWill, kSuppressGoAhead, kIac, kWill,
                          kComPort, kIac, kDo, kBinary, kIac, kDo, kSuppressGoAhead}));
    out.clear();
    Bytes data;
    // What ser2net answers.
    client.Feed(Bytes{kIac, kWill, kSuppressGoAhead,
                      kIac, kDo,   kSuppressGoAhead,
                      kIac, kWill, kEcho,
                      kIac, kDont, kEcho,
                      kIac, kDo,   kBinary,
                      kIac, kWill, kBinary,
                      kIac, kDo,   kComPort,
                      kIac, kSb,   kComPort,
                      107,  0,     kIac,
                      kSe},
                data, out);
    // Of the seven negotiations only WILL ECHO needs a word back. The others confirm what Start
    // asked, or, like DONT ECHO, turn off what was never on. Answering those could set both sides
    // replying to each other without end.
    EXPECT_EQ(out, (Bytes{kIac, kDont, kEcho}));
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(client.Local(kComPort), TOptionState::On);
    EXPECT_EQ(client.Local(kBinary), TOptionState::On);
    EXPECT_EQ(client.Remote(kBinary), TOptionState::On);
    EXPECT_TRUE(client.TakeReplies().empty());  // a notification is no answer
    out.clear();
    client.Feed(Bytes{kIac, kDo, 24, kIac, kSb, kComPort, 101, 0, 1, 0xC2, 0, kIac, kSe, 0x11},
                data, out);
    // Option 24 was not offered by the client, so a request for it is refused at once.
    EXPECT_EQ(out, (Bytes{kIac, kWont, 24}));
    EXPECT_EQ(data, Bytes{0x11});
    const auto replies = client.TakeReplies();
    // The notification in the first Feed must not be counted, and `replies[0]` is read next.
    ASSERT_EQ(replies.size(), 1u);
    // A server answers with the command's number plus 100: 101 on the wire is the reply to command
    // 1, and the client gives back the number it asked with.
    EXPECT_EQ(replies[0].command, kSetBaudRate);
    EXPECT_EQ(replies[0].value, (Bytes{0, 1, 0xC2, 0}));
}

TEST(TelnetClientTest, RefusalsAreKept) {
    TTelnetClient client;
    Bytes out;
    client.Start(out);
    // Drops the opening requests, so that what is in `out` later can only be an answer.
    out.clear();
    Bytes data;
    client.Feed(Bytes{kIac, kDont, kComPort, kIac, kWont, kBinary}, data, out);
    // A refusal of the client's own request settles it and gets no answer.
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(client.Local(kComPort), TOptionState::Refused);
    EXPECT_EQ(client.Remote(kBinary), TOptionState::Refused);
    // The two directions are tracked apart: WONT settles only the server's side of binary, and the
    // client's own offer still waits for DO or DONT.
    EXPECT_EQ(client.Local(kBinary), TOptionState::Asked);
}

}  // namespace
}  // namespace lumara
