#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "TextWidth.h"
#include "link/ComPort.h"

namespace lumara::app {

// What the drop-down says of a port's adapter, from what the system knows of it: maker and
// product ("FTDI FT232R USB UART", the maker left out where the product's name begins with it)
// and the serial number in brackets. Empty where the system knows nothing (an on-board UART, a
// pseudo-terminal).
std::string AdapterLabel(const TAdapterInfo& adapter);

// The mark of the chosen port once it has gone: "/dev/ttyUSB0 — отключён".
inline constexpr std::string_view kAbsentMark = "отключён";

// One entry of the port selector.
struct TPortEntry {
    std::string name;   // the port, as the link takes it
    std::string label;  // what the system knows of its adapter; empty when nothing
    bool present;       // false: the chosen port, which the system no longer lists

    // The entry in the drop-down: "COM7 — USB-SERIAL CH340", or the name alone.
    std::string ListText() const;
    // The entry in the selector's field: the name alone, marked when the port has gone. Whole:
    // the field's tooltip.
    std::string FieldText() const;
    // The same fitted into the field's `width` as `measure` measures text: the name shortened in
    // its middle where the whole does not fit (ShortenInTheMiddle, "…" at the least), the mark of
    // a gone port always whole after it, as the two things the operator has to read.
    std::string FieldText(std::size_t width, const TTextWidth& measure) const;
    bool operator==(const TPortEntry&) const = default;
};

// The port selector as it follows the machine's ports. Each reading of the system's list gives
// the entries, sorted as ChoosePorts sorts them, and the selection: the link's port. Once the
// link's port has been listed, it stays in the selector when the system no longer lists it,
// marked absent, until it comes back or another port is picked: the operator sees that the
// chosen device has gone rather than another one taking its place. A link's port that was never
// listed (the default port on a machine without it) is not shown, as at the first start. A
// device server's port (rfc2217://, tcp://), which no system lists, is shown last while it is
// the link's port.
// Nothing here changes the link's port.
class TPortList {
public:
    // What the system knows of a port's adapter; called once for each port newly listed.
    using TDescribe = std::function<TAdapterInfo(const std::string& port)>;

    explicit TPortList(TDescribe describe = {}) : m_describe(std::move(describe)) {}

    // Takes the ports the system lists now and the link's port. True when the entries or the
    // selection differ from what they were.
    bool Update(std::vector<std::string> ports, const std::string& linkPort);
    // Update with the list `listPorts` reads now. A list that cannot be read (it throws) changes
    // nothing: it is read again at the next change or drop-down.
    bool ReadAgain(const std::function<std::vector<std::string>()>& listPorts,
                   const std::string& linkPort);

    const std::vector<TPortEntry>& Entries() const noexcept { return m_entries; }
    // The index of the link's port in Entries, -1 when it is not shown.
    int Selected() const noexcept { return m_selected; }

private:
    TDescribe m_describe;
    std::map<std::string, std::string> m_labels;  // of the ports listed last
    std::string m_held;  // the link's port since it was last listed; empty if never
    std::vector<TPortEntry> m_entries;
    int m_selected = -1;
};

}  // namespace lumara::app
