#include "link/ports/posix_port_list.h"

#include <cerrno>
#include <fstream>
#include <optional>
#include <system_error>

#include "link/ComPort.h"
#include "link/net/NetPort.h"
#include "link/ports/SystemPorts.h"
#include "link/serial/posix_port_error.h"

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
    const auto inPts = [&target](const fs::path& pts) {
        const auto rel = target.lexically_relative(pts);
        return !rel.empty() && *rel.begin() != ".." && rel != "." && rel != "ptmx";
    };
    // The pseudo-terminals' folder as named, or where it leads: a folder laid out as /dev may
    // reach the system's own by a link of that name.
    const fs::path pts = dev / "pts";
    const fs::path reached = fs::canonical(pts, ec);
    return (inPts(pts) || (!ec && inPts(reached))) && fs::exists(target, ec);
}

std::string ReadLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The USB device a tty hangs off: the nearest parent directory that has idVendor.
fs::path UsbDeviceOf(const fs::path& ttyDevice) {
    std::error_code ec;
    for (fs::path dir = fs::canonical(ttyDevice, ec); !ec && dir.has_relative_path();
         dir = dir.parent_path()) {
        if (fs::exists(dir / "idVendor", ec)) {
            return dir;
        }
    }
    return {};
}

// A line of a sysfs attribute; missing when the attribute is not there or says nothing.
std::optional<std::string> Attribute(const fs::path& file) {
    std::string line = ReadLine(file);
    if (line.empty()) {
        return std::nullopt;
    }
    return line;
}

}  // namespace

TAdapterInfo DescribeAdapter(const fs::path& sysClassTty, const std::string& devicePath) {
    std::error_code ec;
    const fs::path node = fs::canonical(devicePath, ec);
    if (ec) {
        return {};
    }
    const fs::path usb = UsbDeviceOf(sysClassTty / node.filename() / "device");
    if (usb.empty()) {
        return {};
    }
    return {Attribute(usb / "idVendor"), Attribute(usb / "idProduct"),
            Attribute(usb / "manufacturer"), Attribute(usb / "product"), Attribute(usb / "serial")};
}

TAdapterInfo DescribeAdapter(const std::string& port) {
    if (IsNetworkPortName(port)) {
        return {};  // a device server's port: no adapter of this machine
    }
    return DescribeAdapter("/sys/class/tty", DevicePath(port));
}

std::string DescribePort(const fs::path& sysClassTty, const fs::path& dev,
                         const std::string& devicePath) {
    std::error_code ec;
    const fs::path path(devicePath);
    std::vector<std::string> parts;
    const fs::path target = fs::canonical(path, ec);
    if (!ec && target != path.lexically_normal()) {
        parts.push_back("-> " + target.string());
    }
    const fs::path ttyDir = sysClassTty / path.filename();
    if (fs::exists(ttyDir / "device", ec)) {
        const fs::path driver = fs::read_symlink(ttyDir / "device" / "driver", ec);
        if (!ec) {
            parts.push_back(driver.filename().string());
        }
        const fs::path usb = UsbDeviceOf(ttyDir / "device");
        if (!usb.empty()) {
            std::string what = ReadLine(usb / "manufacturer");
            const std::string product = ReadLine(usb / "product");
            what += (what.empty() || product.empty() ? "" : " ") + product;
            what += (what.empty() ? "" : " ") +
                    ("(" + ReadLine(usb / "idVendor") + ":" + ReadLine(usb / "idProduct") + ")");
            parts.push_back(what);
            const std::string serial = ReadLine(usb / "serial");
            if (!serial.empty()) {
                parts.push_back("serial " + serial);
            }
        }
    }
    for (fs::directory_iterator it(dev / "serial" / "by-id", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code linkEc;
        if (fs::equivalent(it->path(), path, linkEc)) {
            parts.push_back(it->path().string());
        }
    }
    std::string text;
    for (const auto& part : parts) {
        text += (text.empty() ? "" : ", ") + part;
    }
    return text;
}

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
        // In a container or a chroot /sys shows the host's ttys, whose nodes need not be in /dev.
        const fs::path node = dev / tty.path().filename();
        if (fs::exists(tty.path() / "device", ec) && UartPresent(tty.path()) &&
            fs::exists(node, ec)) {
            ports.push_back(node.string());
        }
    }
    for (fs::directory_iterator it(dev, ec), end; !ec && it != end; it.increment(ec)) {
        if (IsPtyLink(*it, dev)) {
            ports.push_back(it->path().string());
        }
    }
    return ports;
}

std::vector<TPortInfo> SystemSerialPorts(bool describe) {
    std::vector<TPortInfo> ports;
    for (auto& name : FindSerialPorts("/sys/class/tty", "/dev")) {
        std::string description = describe ? DescribePort("/sys/class/tty", "/dev", name) : "";
        ports.push_back({std::move(name), std::move(description)});
    }
    return ports;
}

std::string LocalPortDevice(const std::string& port) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(DevicePath(port), ec);
    if (ec) {
        return DevicePath(port);
    }
    const fs::path device = fs::weakly_canonical(absolute, ec);
    return (ec ? absolute.lexically_normal() : device).string();
}

}  // namespace lumara
