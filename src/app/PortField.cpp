/*
 * Trims the typed text, then tries it in turn as a network port's name, as a listed entry and as a
 * plain name.
 */
#include "PortField.h"

#include <algorithm>

#include "link/net/NetPort.h"

namespace lumara::app {

TTypedPort TypedPort(std::string_view text, const std::vector<TPortEntry>& entries) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return {};
    }
    if (IsNetworkPortName(text)) {
        try {
            ParseNetworkPort(text);
        } catch (const EPortName& error) {
            // A malformed network name ends here with the parser's message and is not looked up
            // among the entries.
            return {std::nullopt, error.Message()};
        }
        return {std::string(text), {}};
    }
    // The first match wins; an absent entry's texts carry the mark, so its marked text still gives
    // the bare name.
    const auto entry = std::ranges::find_if(entries, [&](const TPortEntry& e) {
        return e.name == text || e.ListText() == text || e.FieldText() == text;
    });
    return {entry != entries.end() ? entry->name : std::string(text), {}};
}

}  // namespace lumara::app
