/*
 * Turns a failed connection attempt into the open error the operator sees: the kind picks the
 * sentence, and the detail in brackets is the system's text or the time limit. A lookup that ran
 * out of time takes the same path.
 */
#include "link/net/ConnectFailure.h"

#include "link/PortErrors.h"

namespace lumara {
namespace {

std::string Host(const std::string& server) {
    // Cuts at the last colon, so "[::1]:4000" gives "[::1]"; without a colon the whole string is
    // returned.
    return server.substr(0, server.rfind(':'));
}

}  // namespace

EComPortExt ConnectFailure(const std::string& port, const std::string& server,
                           const TConnectError& error, std::chrono::milliseconds limit) {
    std::string why;
    switch (error.kind) {
        case TConnectFailure::NoSuchHost:
            why = "узел " + Host(server) + " не найден";
            break;
        case TConnectFailure::Refused:
            why = "сервер " + server + " отклонил соединение";
            break;
        case TConnectFailure::Unreachable:
            why = "сервер " + server + " недоступен";
            break;
        case TConnectFailure::TimedOut:
            why = "сервер " + server + " не ответил";
            break;
        case TConnectFailure::Other:
            why = "соединение с сервером " + server + " не установлено";
            break;
    }
    const std::string reason =
        error.kind == TConnectFailure::TimedOut ? "за " + LimitText(limit) : error.text;
    // An empty reason leaves out the brackets too.
    return OpenFailure(port, why + (reason.empty() ? "" : " (" + reason + ")"), error.code);
}

EComPortExt LookupTimedOut(const std::string& port, const std::string& server,
                           std::chrono::milliseconds limit, int code) {
    // Passed as NoSuchHost, not TimedOut, so the message names the host alone and keeps the text
    // built here.
    return ConnectFailure(
        port, server, {TConnectFailure::NoSuchHost, code, "имя не нашлось за " + LimitText(limit)},
        limit);
}

}  // namespace lumara
