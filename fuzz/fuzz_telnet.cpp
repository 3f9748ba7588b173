// The telnet / RFC 2217 client against a server's stream from the fuzzer, cut into reads where
// the fuzzer says: the data and the answers are the same however the stream is cut, any bytes
// escaped read back as themselves with no command, the client's answers are commands only,
// and what it keeps stays bounded.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "link/net/Telnet.h"

namespace {

using lumara::telnet::TTelnetClient;
using lumara::telnet::TTelnetEvent;
using lumara::telnet::TTelnetReader;

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte: how long each read is (1 to 256 bytes); the rest the server's stream.
    const std::size_t piece = 1 + data[0];
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    TTelnetClient whole;
    TTelnetClient cut;
    std::vector<std::uint8_t> out;
    whole.Start(out);
    out.clear();
    cut.Start(out);
    out.clear();
    std::vector<std::uint8_t> wholeData;
    std::vector<std::uint8_t> wholeOut;
    whole.Feed(stream, wholeData, wholeOut);
    std::vector<std::uint8_t> cutData;
    std::vector<std::uint8_t> cutOut;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        cut.Feed(stream.subspan(at, std::min(piece, stream.size() - at)), cutData, cutOut);
        Check(cut.TakeReplies().size() <= TTelnetClient::kKeptReplies);
    }
    Check(cutData == wholeData);
    Check(cutOut == wholeOut);
    Check(wholeData.size() <= stream.size());

    // Any bytes, escaped as the link sends them, read back as themselves, commands none: the
    // stream itself as data, and the data read from it.
    std::vector<TTelnetEvent> events;
    for (const auto& bytes : {std::vector<std::uint8_t>(stream.begin(), stream.end()), wholeData}) {
        std::vector<std::uint8_t> escaped;
        lumara::telnet::AppendEscaped(bytes, escaped);
        TTelnetReader again;
        std::vector<std::uint8_t> againData;
        again.Feed(escaped, againData, events);
        Check(againData == bytes);
        Check(events.empty());
    }

    // The answers: whole negotiations, no data.
    TTelnetReader answers;
    std::vector<std::uint8_t> answerData;
    answers.Feed(wholeOut, answerData, events);
    Check(answerData.empty());
    Check(wholeOut.size() == 3 * events.size());
    for (const TTelnetEvent& event : events) {
        Check(event.kind == TTelnetEvent::TKind::Negotiation);
    }
    return 0;
}
