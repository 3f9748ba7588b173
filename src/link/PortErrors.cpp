#include "link/PortErrors.h"

#include "link/ComPort.h"

namespace lumara {

std::string LimitText(std::chrono::milliseconds limit) {
    return std::to_string((limit.count() + 999) / 1000) + " с";
}

EComPortExt PortStateError(const std::string& port, const std::string& what, int code) {
    return EComPortExt("Порт " + port + ": " + what, code);
}

EComPortExt OpenFailure(const std::string& port, const std::string& reason, int code) {
    return EComPortExt("Не удалось открыть порт " + port + ": " + reason, code);
}

EComPortExt NoSuchPort(const std::string& port, const std::string& reason, int code) {
    std::string known;
    // Listing the ports can fail too. The error is swallowed so that the failed open is still
    // reported, with the text for an empty list.
    try {
        for (const auto& name : ListSerialPorts()) {
            // The separator goes in front of every name but the first: COM1 and COM3 give "COM1,
            // COM3".
            known += (known.empty() ? "" : ", ") + name;
        }
    } catch (const EComPort&) {
    }
    return EComPortExt(
        OpenFailure(port, reason, code).Message() +
            (known.empty() ? ". Последовательных портов не найдено" : ". Есть порты: " + known),
        code);
}

EComPortExt PortBusy(const std::string& port, const std::string& holders, const std::string& reason,
                     int code) {
    // Known holders replace the system's reason, which appears in brackets only when holders is
    // empty.
    return EComPortExt("Порт " + port + " занят другой программой" +
                           (holders.empty() ? " (" + reason + ")" : ": " + holders),
                       code);
}

EComPortExt SetupFailure(const std::string& port, const std::string& reason, int code) {
    return EComPortExt("Не удалось настроить порт " + port + ": " + reason, code);
}

EComPortExt LineFailure(const std::string& port, const char* line, const std::string& reason,
                        int code) {
    return EComPortExt(
        "Не удалось установить линию " + std::string(line) + " порта " + port + ": " + reason,
        code);
}

EComPortExt ReadFailure(const std::string& port, const std::string& reason, int code) {
    return EComPortExt("Ошибка чтения из порта " + port + ": " + reason, code);
}

EComPortExt DeviceGone(const std::string& port, int code) {
    return PortStateError(port, "устройство отключено", code);
}

EComPortExt PortClosed(const std::string& port, int code) {
    return PortStateError(port, "порт закрыт", code);
}

EComPortExt ConnectionLost(const std::string& port, const std::string& server,
                           const std::string& reason, int code) {
    return PortStateError(port,
                          reason.empty()
                              ? "сервер " + server + " закрыл соединение"
                              : "соединение с сервером " + server + " разорвано (" + reason + ")",
                          code);
}

namespace {

// "1 МиБ", "64 КиБ", "100 байт".
std::string SizeText(std::size_t bytes) {
    if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0) {
        return std::to_string(bytes >> 20) + " МиБ";
    }
    if (bytes >= 1024 && bytes % 1024 == 0) {
        return std::to_string(bytes >> 10) + " КиБ";
    }
    return std::to_string(bytes) + " байт";
}

}  // namespace

EComPortExt ServerFloods(const std::string& port, const std::string& server, std::size_t limit) {
    return PortStateError(port,
                          "сервер " + server + " шлёт данные без остановки (более " +
                              SizeText(limit) + " не прочитано)",
                          0);
}

EComPortExt ServerNotReading(const std::string& port, const std::string& server,
                             std::size_t limit) {
    return PortStateError(port,
                          "сервер " + server + " не принимает то, что ему шлют (более " +
                              SizeText(limit) + " не отправлено)",
                          0);
}

}  // namespace lumara
