#include "link/net/Telnet.h"

#include <algorithm>

namespace lumara::telnet {
namespace {

// The options the client takes on its side and on the server's.
bool LocalTaken(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}
bool RemoteTaken(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead;
}

}  // namespace

void AppendEscaped(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
    for (const std::uint8_t byte : data) {
        out.push_back(byte);
        if (byte == kIac) {
            out.push_back(kIac);
        }
    }
}

void AppendNegotiation(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out) {
    out.insert(out.end(), {kIac, verb, option});
}

void AppendComCommand(std::uint8_t command, std::span<const std::uint8_t> value,
                      std::vector<std::uint8_t>& out) {
    out.insert(out.end(), {kIac, kSb, kComPort, command});
    AppendEscaped(value, out);
    out.insert(out.end(), {kIac, kSe});
}

std::array<std::uint8_t, 4> BaudValue(std::uint32_t baud) {
    return {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
            static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)};
}

void TTelnetReader::Feed(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& data,
                         std::vector<TTelnetEvent>& events) {
    using TKind = TTelnetEvent::TKind;
    for (const std::uint8_t byte : in) {
        switch (m_state) {
            case TState::Data:
                if (byte == kIac) {
                    m_state = TState::Iac;
                } else {
                    data.push_back(byte);
                }
                break;
            case TState::Iac:
                if (byte == kIac) {
                    data.push_back(kIac);
                    m_state = TState::Data;
                } else if (byte >= kWill) {  // WILL, WONT, DO, DONT
                    m_verb = byte;
                    m_state = TState::Option;
                } else if (byte == kSb) {
                    m_state = TState::SubOption;
                } else {
                    events.push_back({TKind::Command, byte, 0, {}});
                    m_state = TState::Data;
                }
                break;
            case TState::Option:
                events.push_back({TKind::Negotiation, m_verb, byte, {}});
                m_state = TState::Data;
                break;
            case TState::SubOption:
                m_option = byte;
                m_sub.clear();
                m_subTooLong = false;
                m_state = TState::Sub;
                break;
            case TState::Sub:
                if (byte == kIac) {
                    m_state = TState::SubIac;
                } else if (m_sub.size() < kLongestSubnegotiation) {
                    m_sub.push_back(byte);
                } else {
                    m_subTooLong = true;
                }
                break;
            case TState::SubIac:
                if (byte == kIac) {
                    if (m_sub.size() < kLongestSubnegotiation) {
                        m_sub.push_back(kIac);
                    } else {
                        m_subTooLong = true;
                    }
                    m_state = TState::Sub;
                } else if (byte == kSe) {
                    if (!m_subTooLong) {
                        events.push_back({TKind::Subnegotiation, kSb, m_option, m_sub});
                    }
                    m_sub.clear();
                    m_state = TState::Data;
                } else {
                    // IAC and anything else inside a subnegotiation: the server broke it off;
                    // it is dropped and the byte read as a command after IAC.
                    m_sub.clear();
                    m_state = TState::Iac;
                    const std::uint8_t again[] = {byte};
                    Feed(again, data, events);
                }
                break;
        }
    }
}

void TTelnetClient::Start(std::vector<std::uint8_t>& out) {
    for (const std::uint8_t option : {kBinary, kSuppressGoAhead, kComPort}) {
        m_local[option] = TOptionState::Asked;
        AppendNegotiation(kWill, option, out);
    }
    for (const std::uint8_t option : {kBinary, kSuppressGoAhead}) {
        m_remote[option] = TOptionState::Asked;
        AppendNegotiation(kDo, option, out);
    }
}

void TTelnetClient::Feed(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& data,
                         std::vector<std::uint8_t>& out) {
    m_events.clear();
    m_reader.Feed(in, data, m_events);
    for (const TTelnetEvent& event : m_events) {
        Handle(event, out);
    }
}

void TTelnetClient::Handle(const TTelnetEvent& event, std::vector<std::uint8_t>& out) {
    using TKind = TTelnetEvent::TKind;
    if (event.kind == TKind::Subnegotiation) {
        if (event.option != kComPort || event.value.empty() || event.value[0] <= kServerOffset) {
            return;
        }
        const std::uint8_t command = static_cast<std::uint8_t>(event.value[0] - kServerOffset);
        if (command == kNotifyLineState || command == kNotifyModemState) {
            return;
        }
        if (m_replies.size() >= kKeptReplies) {
            m_replies.erase(m_replies.begin());
        }
        m_replies.push_back({command, {event.value.begin() + 1, event.value.end()}});
        return;
    }
    if (event.kind != TKind::Negotiation) {
        return;  // NOP, GA and the like mean nothing to a serial line
    }
    const std::uint8_t option = event.option;
    // Each answer only where it changes the option's state, so that two sides never answer each
    // other for ever.
    switch (event.verb) {
        case kDo:
            if (m_local[option] == TOptionState::Asked) {
                m_local[option] = TOptionState::On;
            } else if (m_local[option] != TOptionState::On) {
                const bool take = LocalTaken(option);
                m_local[option] = take ? TOptionState::On : TOptionState::Off;
                AppendNegotiation(take ? kWill : kWont, option, out);
            }
            break;
        case kDont:
            if (m_local[option] == TOptionState::Asked) {
                m_local[option] = TOptionState::Refused;
            } else if (m_local[option] == TOptionState::On) {
                m_local[option] = TOptionState::Refused;
                AppendNegotiation(kWont, option, out);
            }
            break;
        case kWill:
            if (m_remote[option] == TOptionState::Asked) {
                m_remote[option] = TOptionState::On;
            } else if (m_remote[option] != TOptionState::On) {
                const bool take = RemoteTaken(option);
                m_remote[option] = take ? TOptionState::On : TOptionState::Off;
                AppendNegotiation(take ? kDo : kDont, option, out);
            }
            break;
        case kWont:
            if (m_remote[option] == TOptionState::Asked) {
                m_remote[option] = TOptionState::Refused;
            } else if (m_remote[option] == TOptionState::On) {
                m_remote[option] = TOptionState::Refused;
                AppendNegotiation(kDont, option, out);
            }
            break;
        default:
            break;
    }
}

}  // namespace lumara::telnet
