#include "link/serial/posix_port_error.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "OSErrorText.h"

namespace lumara {

std::string DevicePath(const std::string& port) {
    return port.find('/') == std::string::npos ? "/dev/" + port : port;
}

EComPortExt OpenError(const std::string& port, int code) {
    if (code == EBUSY) {
        return BusyError(port, code);
    }
    if (code == ENOENT || code == ENODEV || code == ENXIO) {
        return NoSuchPort(port, ErrnoText(code), code);
    }
    if (code == EACCES || code == EPERM) {
        return EComPortExt(OpenFailure(port, ErrnoText(code), code).Message() +
                               ". Нет прав на порт: добавьте пользователя в группу dialout "
                               "(sudo usermod -aG dialout $USER) и войдите в систему заново",
                           code);
    }
    return OpenFailure(port, ErrnoText(code), code);
}

std::string PortHolders(const std::string& devicePath, int ownFd) {
    namespace fs = std::filesystem;
    std::error_code ec;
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
        std::error_code fdEc;
        for (fs::directory_iterator fd(proc->path() / "fd", fdEc), fdEnd; !fdEc && fd != fdEnd;
             fd.increment(fdEc)) {
            if (pid == self && fd->path().filename() == std::to_string(ownFd)) {
                continue;
            }
            std::error_code linkEc;
            if (fs::read_symlink(fd->path(), linkEc) == device) {
                std::ifstream commFile(proc->path() / "comm");
                std::string name;
                std::getline(commFile, name);
                holders += (holders.empty() ? "" : ", ") + name + " (pid " + pid + ")";
                break;
            }
        }
    }
    return holders;
}

EComPortExt BusyError(const std::string& port, int code, int ownFd) {
    return PortBusy(port, PortHolders(DevicePath(port), ownFd), ErrnoText(code), code);
}

EComPortExt ReadError(const std::string& port, int code) {
    if (code == EIO) {
        return DeviceGone(port, code);
    }
    return ReadFailure(port, ErrnoText(code), code);
}

}  // namespace lumara
