/*
 * Builds the port selector's entries, their texts and the selection. ReadAgain fetches the
 * system's ports and hands them to Update, which sorts and labels them, adds a held port that has
 * gone and a network port in use, and then finds the selected index. The labels and the held port
 * carry over from one Update to the next.
 */
#include "PortList.h"

#include <algorithm>
#include <exception>

#include "link/net/NetPort.h"

namespace lumara::app {
namespace {

constexpr std::string_view kDash = " — ";

}  // namespace

std::string AdapterLabel(const TAdapterInfo& adapter) {
    std::string label = adapter.product.value_or("");
    const std::string maker = adapter.manufacturer.value_or("");
    if (!maker.empty() && label.rfind(maker, 0) != 0) {
        label = label.empty() ? maker : maker + " " + label;
    }
    if (adapter.serial && !adapter.serial->empty()) {
        label += (label.empty() ? "(" : " (") + *adapter.serial + ")";
    }
    return label;
}

std::string TPortEntry::ListText() const {
    if (!present) {
        return FieldText();
    }
    return label.empty() ? name : name + std::string(kDash) + label;
}

std::string TPortEntry::FieldText() const {
    return present ? name : name + std::string(kDash) + std::string(kAbsentMark);
}

std::string TPortEntry::FieldText(std::size_t width, const TTextWidth& measure) const {
    const std::string mark = present ? "" : std::string(kDash) + std::string(kAbsentMark);
    const std::size_t markWidth = mark.empty() ? 0 : measure(mark);
    // Stops at zero, since the unsigned subtraction would wrap around in a field narrower than the
    // mark.
    std::size_t room = width > markWidth ? width - markWidth : 0;
    for (;;) {
        std::string shown = ShortenInTheMiddle(name, room, measure);
        if (shown.empty() && !name.empty()) {
            return "…" + mark;
        }
        // A font may draw the two together a pixel wider than apart.
        const std::size_t whole = measure(shown + mark);
        if (whole <= width || room == 0) {
            return shown + mark;
        }
        // Takes the excess off the room and tries again: a width of 100 and a mark of 40 leave 60,
        // and a whole of 101 makes it 59. The room shrinks on each pass, so the loop ends.
        room -= std::min(room, whole - width);
    }
}

bool TPortList::ReadAgain(const std::function<std::vector<std::string>()>& listPorts,
                          const std::string& linkPort) {
    if (!listPorts) {
        return false;
    }
    std::vector<std::string> ports;
    try {
        ports = listPorts();
    } catch (const std::exception&) {
        return false;
    }
    return Update(std::move(ports), linkPort);
}

bool TPortList::Update(std::vector<std::string> ports, const std::string& linkPort) {
    SortPortNames(ports);
    // std::unique drops only neighbouring repeats, so the sort has to come first.
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());

    std::map<std::string, std::string> labels;
    std::vector<TPortEntry> entries;
    for (const std::string& port : ports) {
        const auto known = m_labels.find(port);
        std::string label = known != m_labels.end() ? known->second
                            : m_describe            ? AdapterLabel(m_describe(port))
                                                    : std::string();
        labels.emplace(port, label);
        entries.push_back({port, std::move(label), true});
    }
    // A port that has gone loses its label here and is described afresh when it returns, perhaps
    // with another adapter.
    m_labels = std::move(labels);

    const bool listed = m_labels.contains(linkPort);
    if (listed) {
        m_held = linkPort;
    } else if (m_held != linkPort) {
        m_held.clear();  // another port was picked since: the one that went is forgotten
    }
    if (!listed && !m_held.empty()) {
        // The search needs the entries in PortNameLess order, so this comes before the network
        // port is put at the end.
        const auto at = std::ranges::upper_bound(entries, m_held, PortNameLess, &TPortEntry::name);
        entries.insert(at, {m_held, "", false});
    }
    // A device server's port, typed in: the system never lists it, and it is shown while it is
    // the link's port.
    if (IsNetworkPortName(linkPort)) {
        entries.push_back({linkPort, "", true});
    }
    int selected = -1;
    if (IsNetworkPortName(linkPort)) {
        selected = static_cast<int>(entries.size()) - 1;
    } else if (!m_held.empty()) {
        // Always found: a held port was either listed just now or inserted above.
        const auto at = std::ranges::find(entries, m_held, &TPortEntry::name);
        selected = static_cast<int>(at - entries.begin());
    }
    // Compared before the move below replaces the old entries.
    const bool changed = entries != m_entries || selected != m_selected;
    m_entries = std::move(entries);
    m_selected = selected;
    return changed;
}

}  // namespace lumara::app
