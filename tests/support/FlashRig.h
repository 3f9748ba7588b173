#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Files.h"
#include "Process.h"

namespace lumara::test {

// The system a lumara-flash build is for: its texts and line ends differ.
enum class TFlashSystem { Linux, Windows };

// Where lumara-flash runs and how it reaches the simulated devices. The end-to-end tables run on
// this machine by default; the environment points them at another build of lumara-flash:
//   LUMARA_FLASH         the flasher's command, words separated by blanks (for the Windows build:
//                        "cmake/wine-run build-mingw/src/cli/lumara-flash.exe")
//   LUMARA_DEVSIM        lumara-devsim
//   LUMARA_FLASH_SYSTEM  "windows" for a Windows build: its error texts and CR LF line ends
//   LUMARA_PORT_DIR      devices are reached through links in this folder made by
//                        `lumara-devsim --link DIR/name` (name: the port in lower case) ...
//   LUMARA_PORT_NAMES    ... for these ports, blank-separated, one per device at a time
//                        ("COM1 COM2 ..."); without them every device is its pseudo-terminal
//   LUMARA_MISSING_PORT  a port that does not exist
//   LUMARA_FLASH_START_SLACK  seconds more that the flasher's start and end take where it runs
//                        under emulation (the 32-bit Windows build's wine in a QEMU guest
//                        without KVM), added to every bound on a whole run
struct TFlashTarget {
    std::vector<std::string> flash;
    std::string devsim;
    TFlashSystem system = TFlashSystem::Linux;
    std::string portDir;
    std::vector<std::string> portNames;
    std::string missingPort = "/dev/lumara-no-such-port";
    double startSlack = 0;

    // The target the environment names, with this build's programs as the defaults; read once.
    static const TFlashTarget& FromEnvironment();

    bool Windows() const { return system == TFlashSystem::Windows; }
    // A file of this machine as the flasher is given it on its command line: the path itself on
    // Linux; on Windows the path through wine's drive Z: ("Z:\tmp\fw.hex"), since lumara-flash
    // takes an argument starting with "/" for an option there, as Windows programs do. A name
    // that is not a path from the root ("NUL") is given as it stands.
    std::string FileArgument(const std::string& path) const;
    // The port lumara-flash opens without -p where that is safe to let it do: COM1 of the wine
    // prefix. Empty on Linux, where the default may be this machine's console.
    std::string DefaultPort() const;

private:
    static TFlashTarget ReadEnvironment(const std::string& defaultFlash,
                                        const std::string& defaultDevsim);
};

// The firmware files the tables flash.
enum class TFileKind {
    Good,         // five blocks: payloads of 64, 0, 200, 1 and 30 bytes
    OddLength,    // Good and one more character
    BigBlocks,    // two blocks larger than the driver buffers: 3000 and 20000 payload bytes
    LineBlocks,   // blocks of 1 KiB, 16 KiB and the largest there is (65 535 payload bytes)
    BrokenChain,  // a block running past the end of the image
    Missing,      // no file
    Locked,       // Good, locked (flock) by this process while the rig lives
    Unreadable,   // Good, mode 000
    Huge,         // 1 GiB of digits with one bad character at its very end
    Device,       // /dev/null: a character device named where the firmware file goes
};

// The port a run is given.
enum class TPortKind {
    Device,   // the device's own
    Busy,     // the device's, held by another program (HoldPort) during the run
    Missing,  // one that does not exist
    // None: the flasher is given no port. The device sits where a default port would be (COM1 on
    // Windows); on Linux the run has the machine's serial devices covered (CanCoverSerialDevices).
    Default,
};

// Payload lengths of the blocks of a file kind; empty for kinds that never reach a device.
std::vector<std::size_t> PayloadsOf(TFileKind kind);

// A port held by this process, as another program holds it: open, with an flock lock.
class THeldPort {
public:
    explicit THeldPort(const std::string& devicePath);
    ~THeldPort();
    THeldPort(const THeldPort&) = delete;
    THeldPort& operator=(const THeldPort&) = delete;
    bool Held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

// lumara-flash against lumara-devsim: starts devices, makes firmware files, runs the flasher and
// reads what it printed and what the devices received. Devices are stopped when the rig goes.
class TFlashRig {
public:
    // One simulated device.
    struct TDevice {
        std::unique_ptr<TProcess> process;
        std::string port;        // as the flasher is given it
        std::string devicePath;  // the pseudo-terminal, or the link to it
        std::string received;    // the file of the blocks it accepted
    };

    // One lumara-flash run; stdout and stderr with their line ends as LF.
    struct TRun {
        int status = 0;
        std::string out;
        std::string err;
        std::vector<std::string> lines;  // stdout's lines
        double seconds = 0;              // from start to exit
        std::string port;                // the port it was given (Flash only)
        std::string file;                // the file as it was given (Flash only)
        // Every line ended as the flasher's system ends lines (CR LF on Windows, LF on Linux).
        bool lineEndsRight = true;

        // The log lines of one port of a run on several ("PORT: line"), without their prefix.
        std::vector<std::string> LinesOf(const std::string& port) const;
    };

    explicit TFlashRig(const TFlashTarget& target);
    ~TFlashRig();

    const TFlashTarget& Target() const { return m_target; }
    const TTempDir& Dir() const { return m_dir; }
    std::string Path(const std::string& name) const { return m_dir.File(name); }

    // Starts a device with lumara-devsim's `args` on the next port. Throws std::runtime_error
    // when the target has no port left.
    TDevice& AddDevice(const std::vector<std::string>& args);
    std::vector<TDevice>& Devices() { return m_devices; }
    void StopDevices();
    // The blocks device `k` accepted.
    std::vector<std::uint8_t> Received(std::size_t k) const;

    // Runs the flasher with `args` and waits for it. With `coverSerialDevices` it runs in a private
    // mount namespace where the machine's serial devices are empty files: for a run that must not
    // open a port, should it do so all the same (on these machines the first serial port may be the
    // console).
    TRun RunFlash(const std::vector<std::string>& args, bool coverSerialDevices = false);
    // RunFlash in two halves, for a test that acts while the flasher runs: StartFlash starts it
    // (through `wrapper` when one is given: its words come first, the flasher's command after
    // them), FinishFlash waits for it and reads what it printed.
    std::unique_ptr<TProcess> StartFlash(const std::vector<std::string>& args,
                                         bool coverSerialDevices = false,
                                         const std::vector<std::string>& wrapper = {});
    TRun FinishFlash(TProcess& flash);
    // Whether this process can make such a namespace (it needs root).
    static bool CanCoverSerialDevices();
    // Starts one device with `deviceArgs`, flashes `file` into it through the port `port` says,
    // stops the device. TRun::port is the port the flasher opened.
    TRun Flash(const std::vector<std::string>& deviceArgs, const std::string& file,
               TPortKind port = TPortKind::Device);

    // Writes a firmware file of `kind` (none for Missing) and returns its path.
    std::string MakeFile(TFileKind kind);
    // Holds the port of device `k` as another program would.
    std::unique_ptr<THeldPort> HoldPort(std::size_t k) const;

private:
    TFlashTarget m_target;
    TTempDir m_dir;
    std::vector<TDevice> m_devices;
    std::size_t m_runs = 0;
    std::chrono::steady_clock::time_point m_flashStart;
    int m_lockFd = -1;
};

}  // namespace lumara::test
