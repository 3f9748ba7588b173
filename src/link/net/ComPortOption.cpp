/*
 * Sets up and drives a device server's serial port through telnet commands on an open connection.
 * Each function queues its commands, then lets WaitFor send them and receive, with a predicate
 * that takes the parsed replies from the telnet client and tells when enough have come. Taking
 * replies consumes them, so whatever a predicate needs later is kept in variables outside it.
 * Negotiation comes first, since the line and purge commands rely on the option it agrees.
 */
#include "link/net/ComPortOption.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "link/PortErrors.h"
#include "link/SerialLink.h"
#include "link/net/NetLink.h"
#include "link/net/Telnet.h"

namespace lumara {
namespace {

using Clock = std::chrono::steady_clock;
using telnet::TOptionState;

// What the server answered to one COM-PORT-OPTION setting.
struct TSettingAsked {
    std::uint8_t command;
    std::vector<std::uint8_t> value;
    std::string what;  // "скорость 115200 бод"
    // Unset until the server answers; an answer with no bytes is still an answer, and is compared
    // with `value` like the rest.
    std::optional<std::vector<std::uint8_t>> answer;
};

// Renders an answer for the error message. A four-byte baud rate is read high byte first: 0, 1,
// 194, 0 gives 65536 + 49664 = 115200. Other values are listed as decimal bytes, and an empty one
// gets a word of its own so that the message shows no blank.
std::string ValueText(std::uint8_t command, const std::vector<std::uint8_t>& value) {
    if (command == telnet::kSetBaudRate && value.size() == 4) {
        const std::uint32_t baud = (std::uint32_t{value[0]} << 24) |
                                   (std::uint32_t{value[1]} << 16) |
                                   (std::uint32_t{value[2]} << 8) | value[3];
        return std::to_string(baud);
    }
    std::string text;
    for (const std::uint8_t byte : value) {
        text += (text.empty() ? "" : " ") + std::to_string(byte);
    }
    return text.empty() ? "пусто" : text;
}

// SET-CONTROL answers: which of the port's settings a value is of.
enum class TControl { OutboundFlow, Dtr, Rts, InboundFlow, Other };
// One command carries several independent settings, so an answer can be matched to its request
// only by the range its value is in. Values 4 to 6 and those above 19 are Other, which no wait
// here accepts.
TControl ControlOf(std::uint8_t value) {
    if (value <= 3 || (value >= 17 && value <= 19)) {
        return TControl::OutboundFlow;
    }
    if (value >= 7 && value <= 9) {
        return TControl::Dtr;
    }
    if (value >= 10 && value <= 12) {
        return TControl::Rts;
    }
    if (value >= 13 && value <= 16) {
        return TControl::InboundFlow;
    }
    return TControl::Other;
}

}  // namespace

void NegotiateComPort(const std::string& port, TNetConnection& connection) {
    using namespace telnet;
    TTelnetClient& client = connection.Client();
    std::vector<std::uint8_t> out;
    client.Start(out);
    connection.Queue(out);
    // A refusal counts as an answer: it ends the wait early and gets its own message below instead
    // of the time-out's.
    const auto answered = [&](TOptionState state) { return state != TOptionState::Asked; };
    const bool options = connection.WaitFor(
        [&] {
            return answered(client.Local(kComPort)) && answered(client.Local(kBinary)) &&
                   answered(client.Remote(kBinary));
        },
        Clock::now() + kNegotiationLimit);
    if (!options) {
        throw SetupFailure(port,
                           "сервер " + connection.Server() +
                               " не ответил на согласование RFC 2217 (COM-PORT-OPTION) за " +
                               LimitText(kNegotiationLimit),
                           0);
    }
    if (client.Local(kComPort) != TOptionState::On) {
        throw SetupFailure(port,
                           "сервер " + connection.Server() +
                               " отказался от управления портом по RFC 2217 "
                               "(COM-PORT-OPTION); простой TCP: tcp://" +
                               connection.Server(),
                           0);
    }
    if (client.Local(kBinary) != TOptionState::On || client.Remote(kBinary) != TOptionState::On) {
        throw SetupFailure(
            port,
            "сервер " + connection.Server() + " отказался от двоичной передачи (telnet BINARY)", 0);
    }

    const auto baud = BaudValue(kBaudRate);
    std::vector<TSettingAsked> asked{
        {kSetBaudRate,
         {baud.begin(), baud.end()},
         "скорость " + std::to_string(kBaudRate) + " бод",
         {}},
        {kSetDataSize, {8}, "8 бит данных", {}},
        {kSetParity, {kParityNone}, "без чётности", {}},
        {kSetStopSize, {kOneStopBit}, "1 стоповый бит", {}},
        {kSetControl, {kNoFlowControl}, "без управления потоком", {}},
    };
    // The buffer still holds the option requests already queued, and Queue copies, so without
    // clearing it they would go out twice.
    out.clear();
    // These two are not in `asked`, so a server that leaves them unanswered does not fail the
    // negotiation.
    AppendComCommand(kSetControl, std::array{kDtrOff}, out);
    AppendComCommand(kSetControl, std::array{kRtsOff}, out);
    for (const auto& setting : asked) {
        AppendComCommand(setting.command, setting.value, out);
    }
    connection.Queue(out);
    // The result is not needed: a time-out leaves some `answer` unset, and the loop below names
    // the first such setting.
    connection.WaitFor(
        [&] {
            for (auto& reply : client.TakeReplies()) {
                // The first fitting answer is kept, as an entry already answered is passed over.
                // For SET-CONTROL the value must also be of the outbound flow group; otherwise the
                // answer to DTR going low would be taken for the flow control one and fail the
                // comparison below.
                const auto it = std::ranges::find_if(asked, [&](const TSettingAsked& a) {
                    return a.command == reply.command && !a.answer &&
                           (reply.command != kSetControl ||
                            (reply.value.size() == 1 &&
                             ControlOf(reply.value[0]) == TControl::OutboundFlow));
                });
                if (it != asked.end()) {
                    it->answer = reply.value;
                }
            }
            return std::ranges::all_of(asked, [](const auto& a) { return a.answer.has_value(); });
        },
        Clock::now() + kNegotiationLimit);
    for (const auto& setting : asked) {
        if (!setting.answer) {
            throw SetupFailure(port,
                               "сервер " + connection.Server() + " не подтвердил " + setting.what +
                                   " за " + LimitText(kNegotiationLimit),
                               0);
        }
        // Servers answer with the value in force, which may differ from the one asked. A reply of
        // 0, 0, 37, 128 to the baud rate fails here, and the message gives 9600.
        if (*setting.answer != setting.value) {
            throw SetupFailure(port,
                               "сервер " + connection.Server() + " не установил " + setting.what +
                                   " (ответил " + ValueText(setting.command, *setting.answer) + ")",
                               0);
        }
    }
}

void RaiseComPortLines(const std::string& port, TNetConnection& connection,
                       std::vector<std::string>& notes) {
    telnet::TTelnetClient& client = connection.Client();
    std::vector<std::uint8_t> out;
    telnet::AppendComCommand(telnet::kSetControl, std::array{telnet::kDtrOn}, out);
    telnet::AppendComCommand(telnet::kSetControl, std::array{telnet::kRtsOn}, out);
    connection.Queue(out);
    // Kept outside the predicate because the two confirmations may arrive in separate passes; a
    // later answer for a line replaces the earlier one.
    std::optional<std::uint8_t> dtr;
    std::optional<std::uint8_t> rts;
    connection.WaitFor(
        [&] {
            for (const auto& reply : client.TakeReplies()) {
                if (reply.command != telnet::kSetControl || reply.value.size() != 1) {
                    continue;
                }
                const TControl control = ControlOf(reply.value[0]);
                if (control == TControl::Dtr) {
                    dtr = reply.value[0];
                } else if (control == TControl::Rts) {
                    rts = reply.value[0];
                }
            }
            return dtr && rts;
        },
        Clock::now() + kLinesConfirmLimit);
    // A line answered as down is an error even when the other got no answer, so both refusals are
    // tested before the note about silence.
    if (dtr && *dtr != telnet::kDtrOn) {
        throw LineFailure(port, "DTR", "сервер " + connection.Server() + " не поднял линию", 0);
    }
    if (rts && *rts != telnet::kRtsOn) {
        throw LineFailure(port, "RTS", "сервер " + connection.Server() + " не поднял линию", 0);
    }
    if (!dtr || !rts) {
        // With DTR confirmed and RTS silent the note names RTS alone.
        const std::string lines = !dtr && !rts ? "DTR и RTS" : !dtr ? "DTR" : "RTS";
        notes.push_back("Порт " + port + ": сервер " + connection.Server() + " не подтвердил " +
                        lines + " за " + LimitText(kLinesConfirmLimit) +
                        ", продолжаем, как на порту без этих линий");
    }
}

bool PurgeComPort(TNetConnection& connection, bool awaitConfirmation) {
    telnet::TTelnetClient& client = connection.Client();
    // Discards replies already parsed, so that a confirmation left from an earlier purge is not
    // taken for this one's.
    client.TakeReplies();
    std::vector<std::uint8_t> out;
    telnet::AppendComCommand(telnet::kPurgeData, std::array{telnet::kPurgeBoth}, out);
    connection.Queue(out);
    if (!awaitConfirmation) {
        // A condition that is true at once makes WaitFor flush the queue a single time and return
        // without waiting for input; bytes the socket does not take stay queued.
        connection.WaitFor([] { return true; }, Clock::now());
        return false;
    }
    bool confirmed = false;
    connection.WaitFor(
        [&] {
            for (const auto& reply : client.TakeReplies()) {
                // The command alone confirms; its value is not looked at, and other replies taken
                // here are discarded.
                confirmed = confirmed || reply.command == telnet::kPurgeData;
            }
            return confirmed;
        },
        Clock::now() + kPurgeConfirmLimit);
    // What came before the confirmation was sent before the purge.
    connection.DropReceived();
    // After a time-out the received data has been dropped all the same, and false tells the caller
    // that no confirmation came.
    return confirmed;
}

}  // namespace lumara
