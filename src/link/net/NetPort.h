#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Exception.h"

namespace lumara {

// How a port across the network is reached.
enum class TNetProtocol {
    Rfc2217,  // rfc2217://: telnet with the COM port control option (line settings, DTR/RTS, purge)
    RawTcp,   // tcp://: the bytes as they are, nothing else
};

// A port across the network: "rfc2217://HOST:PORT" or "tcp://HOST:PORT", HOST a name, an IPv4
// address or an IPv6 address in brackets.
struct TNetAddress {
    TNetProtocol protocol = TNetProtocol::Rfc2217;
    std::string host;  // without the brackets of an IPv6 address
    std::uint16_t port = 0;

    // "host:port", an IPv6 address in brackets, as the operator's messages name the server.
    std::string Server() const;
};

// The form a network port is named in, as usage messages give it.
inline constexpr std::string_view kNetPortForm =
    "rfc2217://УЗЕЛ:ПОРТ или tcp://УЗЕЛ:ПОРТ (УЗЕЛ: имя, адрес IPv4 или [адрес IPv6]; ПОРТ: от 1 "
    "до 65535)";

// How to name a network port, as lumara-flash says it where it lists or asks for ports.
inline constexpr std::string_view kNetPortHint =
    "Порт по сети: rfc2217://УЗЕЛ:ПОРТ (RFC 2217: скорость, DTR и RTS задаются) или "
    "tcp://УЗЕЛ:ПОРТ (только байты)";

// A port name that is meant for a network port but cannot be one: its message names what is
// wrong and the form that is wanted.
class EPortName : public Exception {
public:
    using Exception::Exception;
};

// Whether `name` is meant for a network port: it starts with a scheme ("xxx://"), or with
// "rfc2217:" or "tcp:" in any case. No serial port of either system is named so.
bool IsNetworkPortName(std::string_view name);

// The network port `name` names. Throws EPortName when it names none (an unknown scheme, no
// host, no port or one out of range, anything after the port).
TNetAddress ParseNetworkPort(std::string_view name);

}  // namespace lumara
