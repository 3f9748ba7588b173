// lumara-flash against detectors across the network: Debian's ser2net serving lumara-devsim's tty
// at the line's real speed (its RFC 2217 and raw TCP accepters), and a small RFC 2217 server of
// the test's own that records what the client asks and misbehaves as told. The program runs in a
// network namespace of its own (tests/support/NetServers.h): only its loopback and its silent
// host are there to connect to. Like the other end-to-end tables it runs against this build by
// default and against the Windows build under wine with the environment of
// tests/support/FlashRig.h (the lane starts wine's server inside the namespace).

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "Firmware.h"
#include "FlashRig.h"
#include "NetServers.h"
#include "link/BlockTiming.h"

namespace lumara {
namespace {

using test::TFlashRig;
using test::TFlashTarget;
using Lines = std::vector<std::string>;

const TFlashTarget& Target() {
    return TFlashTarget::FromEnvironment();
}

double LineSeconds(std::size_t bytes) {
    return std::chrono::duration<double>(LineTime(bytes)).count();
}

// A firmware file of blocks whose payloads are all 0xFF, the byte telnet doubles.
std::string WriteFfFile(const TFlashRig& rig, const std::vector<std::size_t>& payloads) {
    std::string hex;
    for (const std::size_t length : payloads) {
        char field[5];
        std::snprintf(field, sizeof field, "%04zX", length);
        hex += field;
        hex.append(length * 2, 'F');
    }
    return rig.Dir().Write("ff.hex", hex);
}

std::vector<std::uint8_t> FfImage(const std::vector<std::size_t>& payloads) {
    std::vector<std::uint8_t> image;
    for (const std::size_t length : payloads) {
        image.push_back(static_cast<std::uint8_t>(length >> 8));
        image.push_back(static_cast<std::uint8_t>(length));
        image.insert(image.end(), length, 0xFF);
    }
    return image;
}

class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::TSer2net::Installed()) {
            GTEST_SKIP() << "ser2net is not installed (scripts/deps installs it)";
        }
    }

    TFlashRig rig{Target()};
};

// --- Loads through ser2net at the line's real speed
// -----------------------------------------------

struct TLoadCase {
    const char* name;
    bool rfc2217;
    bool ffPayloads;  // blocks full of 0xFF; else TFileKind::LineBlocks (1 KiB, 16 KiB, 65 535)

    friend void PrintTo(const TLoadCase& c, std::ostream* out) { *out << c.name; }
};

class NetLoadTest : public NetTest, public ::testing::WithParamInterface<TLoadCase> {};

TEST_P(NetLoadTest, ImageLoadsExactlyThroughSer2netAtLineSpeed) {
    const TLoadCase& c = GetParam();
    const std::vector<std::size_t> ffPayloads{1024, 65535};
    const std::string file =
        c.ffPayloads ? WriteFfFile(rig, ffPayloads) : rig.MakeFile(test::TFileKind::LineBlocks);
    const std::vector<std::uint8_t> image =
        c.ffPayloads ? FfImage(ffPayloads)
                     : test::ChainImage(test::PayloadsOf(test::TFileKind::LineBlocks));
    const auto& device = rig.AddDevice({"--baud", "115200"});
    test::TSer2net server(device.devicePath);
    const std::string port = c.rfc2217 ? server.Rfc2217() : server.Tcp();

    const auto run = rig.RunFlash({"-p", port, Target().FileArgument(file)});
    rig.StopDevices();

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(rig.Received(0) == image) << rig.Received(0).size() << " of " << image.size();
    ASSERT_GE(run.lines.size(), 4u) << run.out;
    EXPECT_EQ(run.lines.front(), "Открываем " + port);
    EXPECT_EQ(run.lines.back(), "Закрываем " + port);
    // ser2net does not confirm DTR and RTS of a pseudo-terminal, which has none; raw TCP has no
    // lines at all: either is said once, and the run goes on.
    EXPECT_EQ(run.lines[1],
              c.rfc2217 ? "Порт " + port + ": сервер " + port.substr(10) +
                              " не подтвердил DTR и RTS за 1 с, продолжаем, как на порту без этих "
                              "линий"
                        : "Порт " + port +
                              ": по простому TCP линии DTR и RTS не передаются, устройство их не "
                              "получит");
    EXPECT_EQ(run.lines[run.lines.size() - 2], "Файл загружен.");
    // The device takes every byte at 115200 baud: the run cannot be shorter than its line time.
    const double lineSeconds = LineSeconds(image.size());
    EXPECT_GE(run.seconds, lineSeconds);
    std::cout << "[   INFO   ] " << c.name << ": " << image.size() << " bytes in " << run.seconds
              << " s, line time " << lineSeconds << " s\n";
}

INSTANTIATE_TEST_SUITE_P(Ser2net, NetLoadTest,
                         ::testing::Values(TLoadCase{"Rfc2217LineBlocks", true, false},
                                           TLoadCase{"Rfc2217BlocksOfFF", true, true},
                                           TLoadCase{"TcpLineBlocks", false, false},
                                           TLoadCase{"TcpBlocksOfFF", false, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// Two device servers in one run, one over RFC 2217 and one over raw TCP, beside each other as
// several local ports are: each device gets the whole image, each port's lines carry its name as
// typed.
TEST_F(NetTest, TwoServersInOneRunEachGetTheImage) {
    const auto file = rig.MakeFile(test::TFileKind::Good);
    const std::vector<std::uint8_t> image =
        test::ChainImage(test::PayloadsOf(test::TFileKind::Good));
    rig.AddDevice({});
    rig.AddDevice({});
    test::TSer2net one(rig.Devices()[0].devicePath);
    test::TSer2net other(rig.Devices()[1].devicePath);
    const std::string ports[] = {one.Rfc2217(), other.Tcp()};

    const auto run = rig.RunFlash({"-p", ports[0], "-p", ports[1], Target().FileArgument(file)});
    rig.StopDevices();

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_TRUE(rig.Received(k) == image)
            << ports[k] << ": " << rig.Received(k).size() << " of " << image.size();
        const Lines lines = run.LinesOf(ports[k]);
        ASSERT_GE(lines.size(), 4u) << run.out;
        EXPECT_EQ(lines.front(), "Открываем " + ports[k]);
        EXPECT_EQ(lines[lines.size() - 2], "Файл загружен.");
        EXPECT_EQ(lines.back(), "Закрываем " + ports[k]);
    }
}

// --- What the client asks of an RFC 2217 server
// -----------------------------------------------------

// The settings, then DTR and RTS raised before the first block (the run's step 1), each block sent
// after a purge of both ways, its 0xFF bytes arriving as they are in the file.
TEST_F(NetTest, Rfc2217SetsTheLineRaisesDtrRtsAndPurgesBeforeEachBlock) {
    const std::vector<std::size_t> payloads{300, 0, 1024};
    const std::string file = WriteFfFile(rig, payloads);
    test::TRfc2217Server server;
    const auto run = rig.RunFlash({"-p", server.Name(), Target().FileArgument(file)});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.lines, (Lines{"Открываем " + server.Name(),
                                "Открыт файл " + Target().FileArgument(file) + " , прочитано " +
                                    std::to_string(FfImage(payloads).size() * 2) + " байт",
                                "Файл загружен.", "Закрываем " + server.Name()}));
    EXPECT_TRUE(server.Data() == FfImage(payloads));

    const Lines requests = server.Requests();
    const auto at = [&](const std::string& request) {
        return std::find(requests.begin(), requests.end(), request) - requests.begin();
    };
    const auto firstBlock = at("BLOCK 302");
    ASSERT_LT(firstBlock, static_cast<std::ptrdiff_t>(requests.size()))
        << ::testing::PrintToString(requests);
    for (const char* asked :
         {"WILL 44", "WILL 0", "DO 0", "SET-BAUDRATE 115200", "SET-DATASIZE 8", "SET-PARITY 1",
          "SET-STOPSIZE 1", "SET-CONTROL 1", "SET-CONTROL 8", "SET-CONTROL 11"}) {
        EXPECT_LT(at(asked), firstBlock) << asked << ": " << ::testing::PrintToString(requests);
    }
    // DTR and RTS low on opening, raised after the settings.
    EXPECT_LT(at("SET-CONTROL 9"), at("SET-CONTROL 8"));
    EXPECT_LT(at("SET-CONTROL 12"), at("SET-CONTROL 11"));
    EXPECT_LT(at("SET-CONTROL 1"), at("SET-CONTROL 8"));
    std::size_t blocks = 0;
    for (std::size_t k = 0; k < requests.size(); ++k) {
        if (requests[k].rfind("BLOCK ", 0) == 0) {
            ++blocks;
            ASSERT_GT(k, 0u);
            EXPECT_EQ(requests[k - 1], "PURGE-DATA 3") << "before " << requests[k];
        }
    }
    EXPECT_EQ(blocks, payloads.size());
}

// The server named by its IPv6 address in brackets, and by a name (localhost, from the hosts
// file): the same run.
TEST_F(NetTest, ServerIsReachedByIpv6AddressAndByName) {
    const std::vector<std::size_t> payloads{300, 1024};
    const std::string file = WriteFfFile(rig, payloads);
    test::TRfc2217Behaviour ipv6;
    ipv6.ipv6 = true;
    test::TRfc2217Server byAddress(ipv6);
    test::TRfc2217Server byName;
    for (const std::string& port :
         {byAddress.Name(), "rfc2217://localhost:" + std::to_string(byName.Port())}) {
        const auto run = rig.RunFlash({"-p", port, Target().FileArgument(file)});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines.front(), "Открываем " + port);
    }
    EXPECT_TRUE(byAddress.Data() == FfImage(payloads));
    EXPECT_TRUE(byName.Data() == FfImage(payloads));
}

// --- Faults: each a clear error within its bound
// ----------------------------------------------------

enum class TServer {
    None,            // a port of 127.0.0.1 nobody listens on
    Silent,          // the private network's host that never answers
    UnknownName,     // a name that does not resolve
    SilentResolver,  // a name whose resolver never answers (the private network's silent host)
    NoNegotiation,   // the fixture, never answering the telnet negotiation
    RefusesComPort,  // the fixture, refusing COM-PORT-OPTION
    WrongBaud,       // the fixture, saying it set 9600 baud
    DtrRefused,      // the fixture, answering DTR ON with DTR OFF
    ClosesMidBlock,  // the fixture, closing the connection inside the second block
};

struct TFaultCase {
    const char* name;
    TServer server;
    int status;
    const char* message;  // in stderr (status 3) or in the run's error line (status 1)
    double atLeast;       // seconds the run takes at least, and at most with `slack`
    double atMost;

    friend void PrintTo(const TFaultCase& c, std::ostream* out) { *out << c.name; }
};

// Whether the flasher's connections start in this program's network namespace: it reaches a
// server that only this namespace has.
bool FlasherInThisNetwork(TFlashRig& rig) {
    test::TRfc2217Server server;
    rig.RunFlash({"-p", server.Name(), Target().FileArgument(rig.MakeFile(test::TFileKind::Good))});
    return !server.Requests().empty();
}

class NetFaultTest : public NetTest, public ::testing::WithParamInterface<TFaultCase> {};

TEST_P(NetFaultTest, EndsWithAClearErrorWithinItsBound) {
    const TFaultCase& c = GetParam();
    std::unique_ptr<test::TRfc2217Server> fixture;
    std::string port;
    switch (c.server) {
        case TServer::None:
            port = "rfc2217://127.0.0.1:" + std::to_string(test::FreePort());
            break;
        case TServer::Silent:
            if (test::SilentHost().empty()) {
                GTEST_SKIP() << "no private network with a tun device here (needs root)";
            }
            if (Target().Windows() && !FlasherInThisNetwork(rig)) {
                // Wine's server makes the program's sockets: one started outside this
                // namespace would send the connection out of this machine.
                GTEST_SKIP() << "wine's server runs outside this network namespace";
            }
            port = "tcp://" + test::SilentHost() + ":4001";
            break;
        case TServer::UnknownName:
            port = "rfc2217://no-such-host.invalid:2217";
            break;
        case TServer::SilentResolver:
            if (test::SilentHost().empty()) {
                GTEST_SKIP() << "no private network with a tun device here (needs root)";
            }
            if (Target().Windows()) {
                GTEST_SKIP() << "wine's server resolves names outside this network namespace";
            }
            port = "rfc2217://bench-box.lumara.invalid:2217";
            break;
        default: {
            test::TRfc2217Behaviour behaviour;
            behaviour.answerOptions = c.server != TServer::NoNegotiation;
            behaviour.refuseComPort = c.server == TServer::RefusesComPort;
            behaviour.baud = c.server == TServer::WrongBaud ? 9600 : 0;
            behaviour.refuseDtr = c.server == TServer::DtrRefused;
            if (c.server == TServer::ClosesMidBlock) {
                behaviour.closeAfter = 3002 + 10000;
            }
            fixture = std::make_unique<test::TRfc2217Server>(behaviour);
            port = fixture->Name();
            break;
        }
    }
    const auto file = rig.MakeFile(test::TFileKind::BigBlocks);
    const std::string report = rig.Path("report.jsonl");
    const std::vector<std::string> args{"-p", port, "--report", Target().FileArgument(report),
                                        Target().FileArgument(file)};
    TFlashRig::TRun run;
    if (c.server == TServer::SilentResolver) {
        // The flasher's resolver is the host that never answers, in a mount namespace of its own;
        // without a bound of its own the lookup would wait 2 × 30 s.
        const std::string resolv =
            rig.Dir().Write("resolv.conf", "nameserver " + test::SilentHost() +
                                               "\noptions timeout:30 attempts:2\n");
        const auto flash =
            rig.StartFlash(args, false,
                           {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                            "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"", resolv});
        run = rig.FinishFlash(*flash);
    } else {
        run = rig.RunFlash(args);
    }
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    const std::string& said = c.status == 3 ? run.err : run.out;
    EXPECT_NE(said.find(std::string(c.message)), std::string::npos) << said;
    EXPECT_NE(said.find(port), std::string::npos) << said;
    if (c.server != TServer::UnknownName && c.server != TServer::SilentResolver) {
        EXPECT_NE(said.find(port.substr(port.find("//") + 2)), std::string::npos) << said;
    }
    // Stamped by this process around another one's whole life: 1 s allowed for starting it.
    EXPECT_GE(run.seconds, c.atLeast);
    EXPECT_LE(run.seconds, c.atMost + (Target().Windows() ? 3.0 : 1.0) + Target().startSlack);

    const auto record = nlohmann::json::parse(test::ReadWholeFile(report));
    EXPECT_EQ(record["port"], port);
    EXPECT_EQ(record["result"], c.status == 3 ? "port" : "failed");
    if (c.server == TServer::ClosesMidBlock) {
        // The block in flight: the second, after the first's 3002 bytes.
        EXPECT_EQ(record["block"],
                  (nlohmann::json{{"number", 2}, {"offset", 3002}, {"length", 20002}}));
    } else {
        EXPECT_TRUE(record["block"].is_null()) << record.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NetFaultTest,
    ::testing::Values(
        TFaultCase{"Refused", TServer::None, 3, "отклонил соединение", 0, 1},
        TFaultCase{"HostNeverAnswers", TServer::Silent, 3, "не ответил (за 5 с)", 5, 5},
        TFaultCase{"UnknownHost", TServer::UnknownName, 3, "узел no-such-host.invalid не найден", 0,
                   1},
        TFaultCase{"ResolverNeverAnswers", TServer::SilentResolver, 3,
                   "узел bench-box.lumara.invalid не найден (имя не нашлось за 5 с)", 5, 5},
        TFaultCase{"NoAnswerToNegotiation", TServer::NoNegotiation, 3,
                   "не ответил на согласование RFC 2217 (COM-PORT-OPTION) за 3 с", 3, 3},
        TFaultCase{"ComPortRefused", TServer::RefusesComPort, 3,
                   "отказался от управления портом по RFC 2217 (COM-PORT-OPTION)", 0, 1},
        TFaultCase{"DtrRefused", TServer::DtrRefused, 3, "Не удалось установить линию DTR порта", 0,
                   1},
        TFaultCase{"BaudNotSet", TServer::WrongBaud, 3,
                   "не установил скорость 115200 бод (ответил 9600)", 0, 1},
        // Closed with bytes unread: a reset on Linux ("соединение с сервером ... разорвано
        // (Connection reset by peer)"), under wine an orderly close ("сервер ... закрыл
        // соединение").
        TFaultCase{"ConnectionClosedMidBlock", TServer::ClosesMidBlock, 1, "соединение", 0, 1}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Servers that flood or never read: bounded memory, a port error
// ---------------------------------

// Over raw TCP a server's flood is no more than a device answering garbage: the purge before a
// block drops what came, and the first byte after the block is its reply.
struct TFloodCase {
    const char* name;
    test::TFlood flood;
    const char* message;  // in stderr: the port could not be opened

    friend void PrintTo(const TFloodCase& c, std::ostream* out) { *out << c.name; }
};

class NetFloodTest : public NetTest, public ::testing::WithParamInterface<TFloodCase> {};

// The flasher's peak resident memory at the most: the link holds 1 MiB received and 64 KiB to send
// at the most, and the program itself takes a few MiB (some 20 more under AddressSanitizer, its
// shadow and quarantine).
#if defined(__SANITIZE_ADDRESS__)
constexpr long kFloodPeakKiB = 64 * 1024;
#else
constexpr long kFloodPeakKiB = 32 * 1024;
#endif

// What the server sends is held only up to the link's bound, and so are the answers it never
// reads: the flasher's memory stays small and the run ends at once with the port's error naming
// the server. (Before, it grew by hundreds of megabytes a second until the negotiation's limit.)
TEST_P(NetFloodTest, EndsWithThePortsErrorInBoundedMemory) {
    const TFloodCase& c = GetParam();
    test::TFloodServer server(c.flood);
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    const std::string port = "rfc2217://" + host;
    const auto flash = rig.StartFlash(
        {"-p", port, Target().FileArgument(rig.MakeFile(test::TFileKind::BigBlocks))});
    const auto run = rig.FinishFlash(*flash);
    const long peakKiB = flash->WaitForExit().maxRssKiB;
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Порт " + port + ": сервер " + host + " " + c.message + "\n");
    // Wine's own memory is not the program's.
    if (!Target().Windows()) {
        EXPECT_GT(peakKiB, 0);
        EXPECT_LE(peakKiB, kFloodPeakKiB) << "peak resident memory, KiB";
    }
    EXPECT_GT(server.Sent(), 0u);
    // Stamped by this process around another one's whole life: 1 s allowed for starting it.
    EXPECT_LE(run.seconds, 1.0 + (Target().Windows() ? 3.0 : 1.0) + Target().startSlack);
    std::cout << "[   INFO   ] " << c.name << ": " << server.Sent() << " bytes sent by the server, "
              << peakKiB << " KiB peak, " << run.seconds << " s\n";
}

INSTANTIATE_TEST_SUITE_P(Floods, NetFloodTest,
                         ::testing::Values(
                             // Data while the options are negotiated: nobody takes it.
                             TFloodCase{"DataDuringNegotiation", test::TFlood::Data,
                                        "шлёт данные без остановки (более 1 МиБ не прочитано)"},
                             // IAC DO ECHO for ever, none of the WONT answers read.
                             TFloodCase{
                                 "AsksForEverAndNeverReads", test::TFlood::AskingDo,
                                 "не принимает то, что ему шлют (более 64 КиБ не отправлено)"}),
                         [](const auto& row) { return std::string(row.param.name); });

// ser2net gone in the middle of the largest block: the run ends at once with the connection's
// loss, the report names the block.
TEST_F(NetTest, ServerGoneMidBlockEndsTheRunAndTheReportNamesTheBlock) {
    const auto file = rig.MakeFile(test::TFileKind::LineBlocks);
    const auto& device = rig.AddDevice({"--baud", "115200"});
    test::TSer2net server(device.devicePath);
    const std::string report = rig.Path("report.jsonl");
    const std::string port = server.Tcp();
    // LineBlocks: 1 KiB, 16 KiB, then the largest block from byte 17 412 (5.7 s on the line):
    // the server is killed 1 s after the device has accepted the first two, however long the
    // flasher took to start.
    const auto start = std::chrono::steady_clock::now();
    std::atomic<double> killedAt{-1};
    std::atomic<bool> ended{false};
    std::thread killer([&] {
        const auto accepted = [&] {
            std::error_code error;
            const auto size = std::filesystem::file_size(device.received, error);
            return error ? 0 : size;
        };
        while (!ended && accepted() < 17412) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (ended) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        server.Kill();
        killedAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    const auto run = rig.RunFlash(
        {"-p", port, "--report", Target().FileArgument(report), Target().FileArgument(file)});
    ended = true;
    killer.join();
    ASSERT_GE(killedAt.load(), 0.0) << "the device never had the first two blocks\n"
                                    << run.out << run.err;
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    ASSERT_GE(run.lines.size(), 2u);
    // A reset, or under wine an orderly close: either names the server.
    const std::string& error = run.lines[run.lines.size() - 2];
    EXPECT_EQ(error.rfind("Ошибка: Порт " + port + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("сервер"), std::string::npos) << error;
    EXPECT_NE(error.find(port.substr(6)), std::string::npos) << error;
    EXPECT_NE(error.find("соединение"), std::string::npos) << error;
    // Ended within a second of the server's end (wine's own end takes up to 2 s more).
    EXPECT_LE(run.seconds - killedAt, 1.0 + (Target().Windows() ? 2.0 : 0.0) + Target().startSlack);
    const auto record = nlohmann::json::parse(test::ReadWholeFile(report));
    EXPECT_EQ(record["block"],
              (nlohmann::json{{"number", 3}, {"offset", 17412}, {"length", 65537}}))
        << record.dump();
}

// A device that stops answering behind a device server: nothing the link sees tells where the
// line is, and the reply is given up by the rule for such paths, never before the block's line
// time from its first byte + 1100 ms, and not long after.
TEST_F(NetTest, SilentDeviceBehindTheServerIsGivenUpByTheLineTimeRule) {
    const auto file = rig.MakeFile(test::TFileKind::LineBlocks);
    const auto& device = rig.AddDevice({"--baud", "115200", "--silent-from", "3"});
    test::TSer2net server(device.devicePath);
    const auto run = rig.RunFlash({"-p", server.Tcp(), Target().FileArgument(file)});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[run.lines.size() - 2], "Ошибка: нет ответа от устройства");
    // The first two blocks and their replies, then the third's line time and the reply time-out.
    const std::size_t image =
        test::ChainImage(test::PayloadsOf(test::TFileKind::LineBlocks)).size();
    const double rule = LineSeconds(image + 2) + 1.1;
    EXPECT_GE(run.seconds, rule);
    EXPECT_LE(run.seconds, rule + (Target().Windows() ? 3.0 : 1.0) + Target().startSlack);
    std::cout << "[   INFO   ] silent device: given up after " << run.seconds << " s, the rule "
              << rule << " s\n";
}

// A name meant for a network port that names none is bad usage: exit 2 with the form wanted, and
// no port opened, the good one named beside it neither.
TEST_F(NetTest, MalformedNetworkPortIsExitTwoAndOpensNothing) {
    test::TRfc2217Server server;
    const auto file = rig.MakeFile(test::TFileKind::Good);
    for (const std::string bad :
         {"rfc2217://bench", "tcp://bench:0", "tcp://bench:65536", "tcp://:4001", "ftp://bench:21",
          "tcp://fe80::1:4001", "rfc2217:bench:2217", "tcp://[fe80::1:4001", "tcp://bench:40x1"}) {
        const auto run =
            rig.RunFlash({"-p", server.Name(), "-p", bad, Target().FileArgument(file)});
        EXPECT_EQ(run.status, 2) << bad;
        EXPECT_EQ(run.out, "") << bad;
        EXPECT_EQ(run.err.rfind("Неверное имя сетевого порта " + bad + ": ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("Нужно rfc2217://УЗЕЛ:ПОРТ или tcp://УЗЕЛ:ПОРТ"), std::string::npos)
            << run.err;
    }
    // A station waits for devices plugged into this machine: no network port for it.
    const auto station =
        rig.RunFlash({"--station", "-p", server.Name(), Target().FileArgument(file)});
    EXPECT_EQ(station.status, 2);
    EXPECT_NE(station.err.find("порт по сети прошивается без --station"), std::string::npos)
        << station.err;
    EXPECT_EQ(server.Requests(), Lines{});
}

}  // namespace
}  // namespace lumara

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    lumara::test::EnterPrivateNetwork();
    return RUN_ALL_TESTS();
}
