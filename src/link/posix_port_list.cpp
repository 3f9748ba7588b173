#include "posix_port_list.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "ComPort.h"

namespace fs = std::filesystem;

namespace lumara {
namespace {

// Serial-core ports (ttyS*) exist whether or not a UART answers; "type" is 0 when none does.
bool UartPresent(const fs::path& ttyDir) {
    std::ifstream typeFile(ttyDir / "type");
    if (!typeFile) {
        return true;  // not a serial-core port: USB and ACM adapters exist only when plugged in
    }
    int type = 0;
    typeFile >> type;
    return type != 0;
}

// Only the link's own target counts: /dev/stdin and its kind lead to a terminal through /proc.
bool IsPtyLink(const fs::directory_entry& entry, const fs::path& dev) {
    std::error_code ec;
    if (!entry.is_symlink(ec)) {
        return false;
    }
    fs::path target = fs::read_symlink(entry.path(), ec);
    if (ec) {
        return false;
    }
    if (target.is_relative()) {
        target = dev / target;
    }
    target = target.lexically_normal();
    const auto rel = target.lexically_relative(dev / "pts");
    return !rel.empty() && *rel.begin() != ".." && rel != "." && rel != "ptmx" &&
           fs::exists(target, ec);
}

}  // namespace

std::vector<std::string> FindSerialPorts(const fs::path& sysClassTty, const fs::path& dev) {
    std::vector<std::string> ports;
    std::error_code ec;
    fs::directory_iterator ttys(sysClassTty, ec);
    if (ec) {
        throw EComPortExt(
            "Не удалось получить список портов (" + sysClassTty.string() + "): " + ec.message(),
            ec.value());
    }
    for (const auto& tty : ttys) {
        if (fs::exists(tty.path() / "device", ec) && UartPresent(tty.path())) {
            ports.push_back((dev / tty.path().filename()).string());
        }
    }
    for (fs::directory_iterator it(dev, ec), end; !ec && it != end; it.increment(ec)) {
        if (IsPtyLink(*it, dev)) {
            ports.push_back(it->path().string());
        }
    }
    return ports;
}

std::vector<std::string> ListSerialPorts() {
    auto ports = FindSerialPorts("/sys/class/tty", "/dev");
    SortPortNames(ports);
    return ports;
}

}  // namespace lumara
