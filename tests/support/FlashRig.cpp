/*
 * Runs the flashing program as a separate process against simulated devices and gathers what it
 * printed, its exit status and the time it took. TFlashTarget settles from the environment which
 * programs to run and how ports and files are named; TFlashRig uses it to start devices, make
 * firmware files and build command lines. Flash joins these steps into one scenario, while
 * AddDevice, StartFlash and FinishFlash allow them to be taken apart. Output goes to numbered
 * files, so devices and runs do not overwrite each other's.
 */
#include "FlashRig.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Firmware.h"

namespace lumara::test {
namespace {

// Splits at white space, so a word cannot itself contain a space; an empty text gives no words.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// An unset variable and an empty one both come out as "", so the callers treat them alike.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string Lower(std::string text) {
    // The parameter is unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Turns the line ends of `text` into LF; false when one of them was not `crlf`'s kind.
bool NormaliseLineEnds(std::string& text, bool crlf) {
    // With `crlf` set, "a\r\nb\n" becomes "a\nb\n" and the result is false because of the second
    // line. A CR that is not followed by LF stays in the text, so comparisons show it too.
    bool right = true;
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            right = right && crlf;
            plain += '\n';
            ++i;
            continue;
        }
        if (text[i] == '\n' && crlf) {
            right = false;  // a bare LF where CR LF belongs
        }
        if (text[i] == '\r') {
            right = false;  // a CR that ends no line
        }
        plain += text[i];
    }
    text = std::move(plain);
    return right;
}

}  // namespace

// The environment is read once, on the first call; later changes to it are not seen. If reading
// throws, the next call tries again.
const TFlashTarget& TFlashTarget::FromEnvironment() {
    static const TFlashTarget target = ReadEnvironment(LUMARA_FLASH_PROGRAM, LUMARA_DEVSIM_PROGRAM);
    return target;
}

TFlashTarget TFlashTarget::ReadEnvironment(const std::string& defaultFlash,
                                           const std::string& defaultDevsim) {
    TFlashTarget target;
    const std::string flash = Environment("LUMARA_FLASH");
    // LUMARA_FLASH may hold a whole command, a program with leading arguments, and is split into
    // words. LUMARA_DEVSIM is taken as a single path.
    target.flash = flash.empty() ? std::vector<std::string>{defaultFlash} : Words(flash);
    const std::string devsim = Environment("LUMARA_DEVSIM");
    target.devsim = devsim.empty() ? defaultDevsim : devsim;
    const std::string system = Environment("LUMARA_FLASH_SYSTEM");
    if (system == "windows") {
        target.system = TFlashSystem::Windows;
    } else if (!system.empty() && system != "linux") {
        throw std::invalid_argument("LUMARA_FLASH_SYSTEM is linux or windows, not " + system);
    }
    target.portDir = Environment("LUMARA_PORT_DIR");
    target.portNames = Words(Environment("LUMARA_PORT_NAMES"));
    // True when exactly one of the two is set.
    if (target.portDir.empty() != target.portNames.empty()) {
        throw std::invalid_argument("LUMARA_PORT_DIR and LUMARA_PORT_NAMES go together");
    }
    const std::string missing = Environment("LUMARA_MISSING_PORT");
    if (!missing.empty()) {
        target.missingPort = missing;
    }
    if (const std::string slack = Environment("LUMARA_FLASH_START_SLACK"); !slack.empty()) {
        std::size_t used = 0;
        // stod stops at the first character that does not fit, so "5s" gives 5 with `used` at 1 of
        // 2 characters and is refused below. Text with no number at the front makes stod itself
        // throw.
        target.startSlack = std::stod(slack, &used);
        if (used != slack.size() || target.startSlack < 0 || target.startSlack > 60) {
            throw std::invalid_argument("LUMARA_FLASH_START_SLACK is seconds from 0 to 60, not " +
                                        slack);
        }
    }
    return target;
}

// Picks the lines that begin with the port's name and ": ", and cuts that prefix off. For "COM1"
// the line "COM1: done" gives "done", while "COM10: done" is left out because the colon has to
// follow the name directly.
std::vector<std::string> TFlashRig::TRun::LinesOf(const std::string& port) const {
    std::vector<std::string> found;
    for (const auto& line : lines) {
        if (line.rfind(port + ": ", 0) == 0) {
            found.push_back(line.substr(port.size() + 2));
        }
    }
    return found;
}

// On Windows an absolute path such as "/tmp/fw.hex" becomes "Z:\tmp\fw.hex"; relative and empty
// paths pass unchanged.
std::string TFlashTarget::FileArgument(const std::string& path) const {
    if (!Windows() || path.empty() || path.front() != '/') {
        return path;
    }
    std::string name = "Z:" + path;
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

std::string TFlashTarget::DefaultPort() const {
    return Windows() ? "COM1" : "";
}

// Payload lengths of the blocks MakeFile writes for a kind, so that a test can work out what a
// device should receive. 65535 is the largest length that the four hexadecimal digits in front of
// a block can express. Kinds that are not a chain of blocks give an empty list.
std::vector<std::size_t> PayloadsOf(TFileKind kind) {
    switch (kind) {
        case TFileKind::Good:
        case TFileKind::OddLength:
        case TFileKind::Locked:
        case TFileKind::Unreadable:
            return {64, 0, 200, 1, 30};
        case TFileKind::BigBlocks:
            return {3000, 20000};
        case TFileKind::LineBlocks:
            return {1024, 16384, 65535};
        default:
            return {};
    }
}

// LOCK_NB makes a lock held elsewhere show up as Held() being false instead of a wait. The lock is
// advisory: it stops only programs that ask for flock themselves. O_NOCTTY keeps the tty from
// becoming this process's controlling terminal.
THeldPort::THeldPort(const std::string& devicePath)
    : m_fd(::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
}

THeldPort::~THeldPort() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

TFlashRig::TFlashRig(const TFlashTarget& target) : m_target(target) {}

// Closing the descriptor also drops the lock that MakeFile took for a Locked file.
TFlashRig::~TFlashRig() {
    StopDevices();
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
    }
}

// Starts one simulated device and returns once it has printed its first line. Devices take the
// names in LUMARA_PORT_NAMES in order, so device 0 gets the first. Caller's arguments come last on
// the command line.
TFlashRig::TDevice& TFlashRig::AddDevice(const std::vector<std::string>& args) {
    const std::string n = std::to_string(m_devices.size());
    TDevice device;
    device.received = Path("received" + n + ".bin");
    std::vector<std::string> argv{m_target.devsim, "-o", device.received};
    if (!m_target.portDir.empty()) {
        if (m_devices.size() >= m_target.portNames.size()) {
            throw std::runtime_error("no port left for device " + n + " in LUMARA_PORT_NAMES");
        }
        device.port = m_target.portNames[m_devices.size()];
        // The program is given the name as listed, while the link on disk is in lower case: "COM1"
        // is reached here as "com1" in the port folder.
        device.devicePath = m_target.portDir + "/" + Lower(device.port);
        std::error_code ec;
        std::filesystem::remove(device.devicePath, ec);  // a link left behind by a killed device
        argv.insert(argv.end(), {"--link", device.devicePath});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    device.process =
        std::make_unique<TProcess>(argv, Path("device" + n + ".out"), Path("device" + n + ".err"));
    const std::string pty = device.process->FirstLine();  // the device is ready
    // With no port folder, the line the device prints is its pseudo-terminal's path, which serves
    // both as the port's name and as the path to lock.
    if (m_target.portDir.empty()) {
        device.port = pty;
        device.devicePath = pty;
    }
    m_devices.push_back(std::move(device));
    return m_devices.back();
}

// Stopped devices stay in the list, so Received still works after Flash. The destructor calls this
// again for the same devices.
void TFlashRig::StopDevices() {
    for (auto& device : m_devices) {
        device.process->Stop();
    }
}

// An index with no device throws std::out_of_range. A file that cannot be read gives an empty
// result, just like a device that received nothing.
std::vector<std::uint8_t> TFlashRig::Received(std::size_t k) const {
    const std::string bytes = ReadWholeFile(m_devices.at(k).received);
    return {bytes.begin(), bytes.end()};
}

// Tries a harmless command in a mount namespace of its own, which needs privileges that not every
// machine grants. The answer is kept for the life of the process.
bool TFlashRig::CanCoverSerialDevices() {
    static const bool can = [] {
        TTempDir dir;
        TProcess probe({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/true"},
                       dir.File("out"), dir.File("err"));
        return probe.Wait() == 0;
    }();
    return can;
}

TFlashRig::TRun TFlashRig::RunFlash(const std::vector<std::string>& args, bool coverSerialDevices) {
    const auto flash = StartFlash(args, coverSerialDevices);
    return FinishFlash(*flash);
}

// The command line is built from the outside in: the wrapper, then the shell that covers the
// devices, then the flashing program and its arguments.
std::unique_ptr<TProcess> TFlashRig::StartFlash(const std::vector<std::string>& args,
                                                bool coverSerialDevices,
                                                const std::vector<std::string>& wrapper) {
    const std::string n = std::to_string(m_runs++);
    std::vector<std::string> argv = wrapper;
    if (coverSerialDevices) {
        if (!CanCoverSerialDevices()) {
            throw std::runtime_error("no private mount namespace to cover the serial devices in");
        }
        m_dir.Write("no-serial-device", "");
        // The shell gets the empty file as $0 and the flashing command as "$@". It mounts that
        // file over each serial device, and a pattern that matches nothing fails the -c test and
        // is skipped. Private propagation keeps the mounts out of the rest of the system. A failed
        // mount ends with status 99; otherwise exec replaces the shell, so the status seen is the
        // program's own.
        argv.insert(
            argv.end(),
            {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
             "for d in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA*; do "
             "[ -c \"$d\" ] && { mount --bind \"$0\" \"$d\" || exit 99; }; done; exec \"$@\"",
             Path("no-serial-device")});
    }
    argv.insert(argv.end(), m_target.flash.begin(), m_target.flash.end());
    argv.insert(argv.end(), args.begin(), args.end());
    // One start time is kept for the whole rig, so FinishFlash measures from the latest
    // StartFlash.
    m_flashStart = std::chrono::steady_clock::now();
    return std::make_unique<TProcess>(argv, Path("flash" + n + ".out"), Path("flash" + n + ".err"));
}

TFlashRig::TRun TFlashRig::FinishFlash(TProcess& flash) {
    TRun run;
    // Waiting comes first, so that the output read below is complete.
    run.status = flash.Wait();
    run.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_flashStart).count();
    run.out = flash.Out();
    run.err = flash.Err();
    const bool crlf = m_target.Windows();
    run.lineEndsRight = NormaliseLineEnds(run.out, crlf);
    // The call stands left of && so that the error text is normalised even when the standard
    // output already had wrong line ends.
    run.lineEndsRight = NormaliseLineEnds(run.err, crlf) && run.lineEndsRight;
    run.lines = SplitLines(run.out);
    return run;
}

// Plays a whole scenario: starts a device, runs the program on `file` with the port in the state
// asked for, and stops every device of the rig. The result carries the port name and file name as
// the program would know them.
TFlashRig::TRun TFlashRig::Flash(const std::vector<std::string>& deviceArgs,
                                 const std::string& file, TPortKind port) {
    const std::size_t k = m_devices.size();
    const TDevice& device = AddDevice(deviceArgs);
    std::unique_ptr<THeldPort> held;
    const std::string name = m_target.FileArgument(file);
    std::vector<std::string> args{"-p", device.port, name};
    std::string opened = device.port;
    switch (port) {
        case TPortKind::Device:
            break;
        case TPortKind::Busy:
            // The device has to be running by now, since its path is what gets locked. The lock
            // lasts until the run is over.
            held = HoldPort(k);
            if (!held->Held()) {
                throw std::runtime_error("cannot hold " + device.devicePath);
            }
            break;
        case TPortKind::Missing:
            // args[1] is the value after "-p"; the device still runs, but the program is sent
            // elsewhere.
            args[1] = opened = m_target.missingPort;
            break;
        case TPortKind::Default:
            // Leaving out "-p" only makes sense on Windows if the device sits at COM1. Elsewhere
            // DefaultPort() is empty and this check is passed over.
            if (!m_target.DefaultPort().empty() && device.port != m_target.DefaultPort()) {
                throw std::runtime_error("the device is not where a default port would be");
            }
            args = {name};
            break;
    }
    // The Windows lane covers the serial devices itself.
    TRun run = RunFlash(args, port == TPortKind::Default && !m_target.Windows());
    run.port = opened;
    run.file = name;
    held.reset();
    StopDevices();
    return run;
}

// Every kind but Device uses the same name, fw.hex, so a later call replaces the earlier file.
// Missing returns the path without creating anything.
std::string TFlashRig::MakeFile(TFileKind kind) {
    const std::string path = Path("fw.hex");
    switch (kind) {
        case TFileKind::Missing:
            break;
        case TFileKind::Device:
            return "/dev/null";
        case TFileKind::BrokenChain:
            // The length says three bytes, but only two follow, AA and BB.
            m_dir.Write("fw.hex", "0003AABB");
            break;
        case TFileKind::OddLength:
            // One digit after a complete chain leaves the last pair unfinished.
            m_dir.Write("fw.hex", HexText(ChainImage(PayloadsOf(kind))) + "F");
            break;
        // 1023 chunks of 1 MiB and a last one with its final character swapped for 'x' make
        // exactly 1 GiB, 1073741824 characters. Only the very last is not a hexadecimal digit.
        case TFileKind::Huge: {
            std::ofstream out(path, std::ios::binary);
            const std::string chunk(1 << 20, '0');
            for (int k = 0; k < 1023; ++k) {
                out << chunk;
            }
            out << chunk.substr(1) << 'x';
            break;
        }
        default:
            WriteChainFile(path, PayloadsOf(kind));
            break;
    }
    if (kind == TFileKind::Locked) {
        // The descriptor stays open in m_lockFd, because closing it would release the lock before
        // the program runs.
        m_lockFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_lockFd < 0 || ::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
            throw std::runtime_error("cannot lock " + path);
        }
    }
    // Permissions go only after the content is written. A process with root's rights can still
    // read the file.
    if (kind == TFileKind::Unreadable) {
        ::chmod(path.c_str(), 0);
    }
    return path;
}

std::unique_ptr<THeldPort> TFlashRig::HoldPort(std::size_t k) const {
    return std::make_unique<THeldPort>(m_devices.at(k).devicePath);
}

}  // namespace lumara::test
