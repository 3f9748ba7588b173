#include "link/net/NetPort.h"

#include <algorithm>
#include <cctype>

namespace lumara {
namespace {

char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return Lower(a) == Lower(b); });
}

[[noreturn]] void Bad(std::string_view name, const std::string& why) {
    throw EPortName("Неверное имя сетевого порта " + std::string(name) + ": " + why + ". Нужно " +
                    std::string(kNetPortForm));
}

bool NameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

bool Ipv6Character(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
}

}  // namespace

std::string TNetAddress::Server() const {
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool IsNetworkPortName(std::string_view name) {
    if (StartsWithNoCase(name, "rfc2217:") || StartsWithNoCase(name, "tcp:")) {
        return true;
    }
    const std::size_t scheme = name.find("://");
    return scheme != std::string_view::npos && scheme > 0 &&
           std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(scheme),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

TNetAddress ParseNetworkPort(std::string_view name) {
    TNetAddress address;
    std::string_view rest;
    if (StartsWithNoCase(name, "rfc2217://")) {
        address.protocol = TNetProtocol::Rfc2217;
        rest = name.substr(10);
    } else if (StartsWithNoCase(name, "tcp://")) {
        address.protocol = TNetProtocol::RawTcp;
        rest = name.substr(6);
    } else if (const std::size_t scheme = name.find(':');
               scheme != std::string_view::npos && name.substr(scheme, 3) == "://") {
        Bad(name, "неизвестная схема " + std::string(name.substr(0, scheme)));
    } else {
        Bad(name, "после схемы нет //");
    }

    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            Bad(name, "нет закрывающей скобки ] адреса IPv6");
        }
        address.host = std::string(rest.substr(1, close - 1));
        if (address.host.empty() ||
            !std::all_of(address.host.begin(), address.host.end(), Ipv6Character) ||
            address.host.find(':') == std::string::npos) {
            Bad(name, "в скобках не адрес IPv6");
        }
        rest = rest.substr(close + 1);
        if (rest.empty() || rest.front() != ':') {
            Bad(name, "не указан порт");
        }
        port = rest.substr(1);
    } else {
        const std::size_t colon = rest.find(':');
        address.host = std::string(rest.substr(0, colon));
        if (address.host.empty()) {
            Bad(name, "не указан узел");
        }
        if (colon == std::string_view::npos) {
            Bad(name, "не указан порт");
        }
        if (rest.find(':', colon + 1) != std::string_view::npos) {
            Bad(name, "адрес IPv6 пишется в квадратных скобках");
        }
        if (!std::all_of(address.host.begin(), address.host.end(), NameCharacter)) {
            Bad(name, "в имени узла " + address.host + " недопустимый знак");
        }
        port = rest.substr(colon + 1);
    }
    if (port.empty()) {
        Bad(name, "не указан порт");
    }
    if (!std::all_of(port.begin(), port.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
        Bad(name, "порт " + std::string(port) + " не число");
    }
    const std::string_view digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
    if (digits.empty() || digits.size() > 5 || std::stoul(std::string(digits)) > 65535) {
        Bad(name, "порт " + std::string(port) + " вне диапазона от 1 до 65535");
    }
    address.port = static_cast<std::uint16_t>(std::stoul(std::string(digits)));
    return address;
}

}  // namespace lumara
