/*
 * Turns errno values from serial port calls into EComPortExt objects with a Russian message, which
 * the functions return rather than throw. An open that fails with EBUSY passes through BusyError,
 * which has PortHolders search /proc for the processes to name. A read that fails with EIO becomes
 * DeviceGone. Nothing is kept between calls, so each message reflects the system at the moment it
 * is built.
 */
#include "posix_port_error.h"

#include <unistd.h>
#include <cerrno>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "ComPort.h"
#include "OSErrorText.h"

namespace lumara {
namespace {

std::string Reason(int code) {
    return TrimSystemText(std::strerror(code));
}

constexpr const char* kDialoutHint =
    ". Нет прав на порт: добавьте пользователя в группу dialout "
    "(sudo usermod -aG dialout $USER) и войдите в систему заново";

}  // namespace

std::string DevicePath(const std::string& port) {
    return port.find('/') == std::string::npos ? "/dev/" + port : port;
}

EComPortExt PortError(const std::string& port, const std::string& what, int code) {
    return EComPortExt("Порт " + port + ": " + what, code);
}

EComPortExt OpenError(const std::string& port, int code) {
    if (code == EBUSY) {
        // The open failed, so there is no descriptor of our own to leave out and ownFd keeps its
        // default.
        return BusyError(port, code);
    }
    std::string message = "Не удалось открыть порт " + port + ": " + Reason(code);
    if (code == EACCES || code == EPERM) {
        message += kDialoutHint;
    } else if (code == ENOENT || code == ENODEV || code == ENXIO) {
        std::string known;
        // An EComPort thrown while listing must not replace the open error being built here.
        try {
            for (const auto& name : ListSerialPorts()) {
                known += (known.empty() ? "" : ", ") + name;
            }
        } catch (const EComPort&) {
        }
        message +=
            known.empty() ? ". Последовательных портов не найдено" : ". Есть порты: " + known;
    }
    return EComPortExt(message, code);
}

std::string PortHolders(const std::string& devicePath, int ownFd) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The links in /proc/<pid>/fd name the real device node, so a symlinked port name has to be
    // resolved before the comparison below can match.
    const fs::path device = fs::canonical(devicePath, ec);
    if (ec) {
        return {};
    }
    const std::string self = std::to_string(::getpid());
    std::string holders;
    for (fs::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
        const std::string pid = proc->path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // Kept apart from `ec`: a process whose fd directory can't be read is skipped, and the
        // outer loop goes on.
        std::error_code fdEc;
        for (fs::directory_iterator fd(proc->path() / "fd", fdEc), fdEnd; !fdEc && fd != fdEnd;
             fd.increment(fdEc)) {
            // Only that one descriptor is passed over; another one this process has on the port is
            // still reported. With -1 nothing is skipped.
            if (pid == self && fd->path().filename() == std::to_string(ownFd)) {
                continue;
            }
            std::error_code linkEc;
            if (fs::read_symlink(fd->path(), linkEc) == device) {
                std::ifstream commFile(proc->path() / "comm");
                std::string name;
                std::getline(commFile, name);
                holders += (holders.empty() ? "" : ", ") + name + " (pid " + pid + ")";
                // One match is enough: a process with several descriptors on the port is named
                // once.
                break;
            }
        }
    }
    return holders;
}

// Falls back to the system's reason when no holder is found, for instance when the holder belongs
// to another user and its descriptors are unreadable.
EComPortExt BusyError(const std::string& port, int code, int ownFd) {
    const std::string holders = PortHolders(DevicePath(port), ownFd);
    return EComPortExt("Порт " + port + " занят другой программой" +
                           (holders.empty() ? " (" + Reason(code) + ")" : ": " + holders),
                       code);
}

EComPortExt SetupError(const std::string& port, int code) {
    return EComPortExt("Не удалось настроить порт " + port + ": " + Reason(code), code);
}

EComPortExt LineError(const std::string& port, const char* line, int code) {
    return EComPortExt(
        "Не удалось установить линию " + std::string(line) + " порта " + port + ": " + Reason(code),
        code);
}

EComPortExt ReadError(const std::string& port, int code) {
    if (code == EIO) {
        return DeviceGone(port);
    }
    return EComPortExt("Ошибка чтения из порта " + port + ": " + Reason(code), code);
}

EComPortExt DeviceGone(const std::string& port) {
    return EComPortExt("Порт " + port + ": устройство отключено", EIO);
}

}  // namespace lumara
