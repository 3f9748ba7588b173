// lumara-devsim: a simulated «ЛУМАРА» detector on a pseudo-terminal.

#include <sys/prctl.h>
#include <unistd.h>
#include <CLI/CLI.hpp>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "DeviceSimulator.h"

namespace {

// Command-line front end of the simulated device. main turns the options into a TReplyScript,
// builds a TDeviceSimulator from it on a new pseudo-terminal or on a given tty, and blocks in Run
// until the device stops. The text helpers check hexadecimal input before any device exists, while
// PortLink and WriteStats provide the optional symlink and the figures file. The signal handler
// and main share g_device, which is set just before the handlers are installed and cleared once
// Run has returned.
lumara::devsim::TDeviceSimulator* g_device = nullptr;

// A signal handler gets no context argument, hence the global pointer. It only asks the device to
// stop; the cleanup happens in main after Run returns, where the last figures are written and the
// symlink is removed. The null test covers a signal that comes once Run is over.
extern "C" void OnSignal(int) {
    if (g_device != nullptr) {
        g_device->RequestStop();
    }
}

std::vector<std::uint8_t> ParseBytes(const std::string& text) {
    // An odd count would leave half a byte at the end. The digits are checked here because
    // std::stoul alone is laxer: it skips leading spaces, takes a sign or a 0x prefix and stops
    // quietly at the first bad character. Empty text passes and gives no bytes.
    if (text.size() % 2 != 0 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        throw CLI::ValidationError("bytes",
                                   "'" + text + "' is not bytes in hexadecimal (e.g. 55AA)");
    }
    std::vector<std::uint8_t> bytes;
    // Two digits make one byte, in the order written: "55AA00" gives 0x55, 0xAA, 0x00.
    for (std::size_t k = 0; k < text.size(); k += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(k, 2), nullptr, 16)));
    }
    return bytes;
}

std::uint8_t ParseByte(const std::string& text) {
    std::size_t used = 0;
    const unsigned long value = std::stoul(text, &used, 16);
    // std::stoul stops at the first character that is not a digit, so `used` shows whether the
    // whole text was read: "5G" stops after 1 of 2 characters and is refused, as is "100", which
    // is 256. Text with no digits at all makes std::stoul itself throw, which main also reports as
    // a usage error.
    if (used != text.size() || value > 0xFF) {
        throw CLI::ValidationError("byte", "'" + text + "' is not a byte in hexadecimal (00..FF)");
    }
    return static_cast<std::uint8_t>(value);
}

// A symlink to the port for as long as the device runs, as a virtual serial port.
class PortLink {
public:
    PortLink(std::string link, const std::string& target) : m_link(std::move(link)) {
        // symlink does not replace an existing path but fails. The throw leaves the object
        // unconstructed, so its destructor does not run and whatever was at that path stays there.
        if (::symlink(target.c_str(), m_link.c_str()) != 0) {
            throw std::system_error(errno, std::generic_category(), "symlink " + m_link);
        }
    }
    // Removes the link itself, not the port it points to.
    ~PortLink() { ::unlink(m_link.c_str()); }
    // One owner per link: a copy's destructor would unlink the path while the other object still
    // stood for it.
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;

private:
    std::string m_link;
};

// The session's figures, one "name=value" a line.
void WriteStats(const std::string& path, const lumara::devsim::TSimulatorStats& stats) {
    // Opening truncates the file, so each call replaces the earlier figures instead of adding to
    // them.
    std::ofstream out(path);
    out << "blocks=" << stats.blocks << "\naccepted=" << stats.accepted
        << "\nbytes=" << stats.bytesReceived << "\nline_wait_ns=" << stats.lineWait.count()
        << "\nhost_wait_ns=" << stats.hostWait.count()
        << "\nsession_ns=" << (stats.lastReply - stats.firstByte).count()
        << "\nlongest_gap_in_block_ns=" << stats.longestGapInBlock.count()
        << "\nlongest_late_ns=" << stats.longestLate.count() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Simulated LUMARA metal detector on a pseudo-terminal.\n\n"
        "Prints the path of its serial port (a pty slave such as /dev/pts/5, or the tty given "
        "with\n"
        "--tty) on the first line of stdout, then serves it until SIGINT or SIGTERM, or until it\n"
        "hangs up. It reads blocks by their 2-byte big-endian length prefix and answers each with\n"
        "one byte: 0x11 accepts, any other byte rejects. Blocks are numbered from 1 in the order\n"
        "they are accepted; a resent block keeps its number.",
        "lumara-devsim"};
    lumara::devsim::TReplyScript script;
    // Kept as text until parsing is done, since the digits are hexadecimal without a prefix: "13"
    // has to become 0x13, not 13.
    std::string rejectByte = "05";
    std::string staleBytes;
    std::string banner;
    std::string outputFile;
    std::string statsFile;
    std::string linkPath;
    std::string ttyPath;
    bool verbose = false;

    app.add_option("--reject", script.rejectCount, "reject each block K times before accepting it")
        ->option_text("K")
        ->check(CLI::Range(0, 1'000'000));
    app.add_option("--reject-byte", rejectByte, "reply byte of a rejection, hex (default 05)")
        ->option_text("XX");
    app.add_option("--reject-block", script.rejectBlock,
                   "apply --reject to block B only (default: every block)")
        ->option_text("B")
        ->check(CLI::Range(0, INT_MAX));
    app.add_flag("--always-reject", script.alwaysReject, "reject every block, forever");
    app.add_option("--silent-from", script.silentFrom,
                   "from block B on, take the bytes but never answer")
        ->option_text("B")
        ->check(CLI::Range(0, INT_MAX));
    app.add_option("--hangup-after", script.hangupAfter,
                   "after accepting block B, hang up as the next block starts")
        ->option_text("B")
        ->check(CLI::Range(0, INT_MAX));
    app.add_option("--hangup-at-byte", script.hangupAtByte,
                   "hang up when the N-th byte of the session arrives (mid-block)")
        ->option_text("N")
        ->check(CLI::Range(std::uint64_t{0}, std::uint64_t{1'000'000'000'000}));
    app.add_option("--stall-at-byte", script.stallAtByte,
                   "stop reading when the N-th byte of the session would arrive (mid-block), the "
                   "line kept open: the sender's buffers fill up")
        ->option_text("N")
        ->check(CLI::Range(std::uint64_t{0}, std::uint64_t{1'000'000'000'000}));
    unsigned pauseMs = 0;
    // The highest position is 65537: 2 bytes of length field and up to 65535 bytes that a 2-byte
    // length can announce.
    auto* pauseAt =
        app.add_option("--pause-at-byte", script.pauseAtByte,
                       "in every block, stop reading for --pause-ms when its N-th byte would "
                       "arrive (its length field's first byte is byte 1), the line kept open, then "
                       "read on")
            ->option_text("N")
            ->check(CLI::Range(std::size_t{1}, std::size_t{65537}));
    app.add_option("--pause-ms", pauseMs, "how long the pause of --pause-at-byte lasts")
        ->option_text("MS")
        ->check(CLI::Range(1u, 600'000u))
        ->needs(pauseAt);
    // The two options require each other. This half comes second because --pause-ms has to be
    // registered before it can be looked up by name.
    pauseAt->needs("--pause-ms");
    app.add_option("--stale", staleBytes,
                   "send these bytes right after every accepting reply (the uploader must purge "
                   "them), hex, e.g. 11 or 55AA00")
        ->option_text("HEX");
    app.add_option("--banner", banner,
                   "send these bytes once at start, before any uploader opens the port, hex")
        ->option_text("HEX");
    app.add_option("--baud", script.baud,
                   "be the device at the end of a line at this rate (10 bits a byte): take bytes "
                   "no faster than the line carries them, so the sender's writes block and its "
                   "driver's buffers drain as on a real line, and answer the reply byte's line "
                   "time after each block's last byte; 0 (default) takes bytes as fast as they "
                   "come and answers at once")
        ->option_text("RATE")
        ->check(CLI::Range(0u, 12'000'000u));
    app.add_option("-o,--output", outputFile,
                   "append every accepted block (length field included) to FILE before its reply")
        ->option_text("FILE");
    app.add_option("--link", linkPath,
                   "also make a symlink PATH to the port (e.g. /dev/ttyV0, so the window lists "
                   "it); removed at exit")
        ->option_text("PATH");
    app.add_option("--stats", statsFile,
                   "at exit write key=value figures (blocks, accepted, bytes, line_wait_ns: with "
                   "--baud, the time the device held the line, first byte in to reply out)")
        ->option_text("FILE");
    app.add_option("--tty", ttyPath,
                   "serve this existing tty, the device's end of a line (e.g. a USB gadget's "
                   "/dev/ttyGS0), instead of a new pseudo-terminal")
        ->option_text("PATH");
    app.add_flag("-v,--verbose", verbose, "log every block to stderr");
    app.set_version_flag("--version", std::string(LUMARA_VERSION));
    app.footer(
        "Examples:\n"
        "  lumara-devsim -o got.bin                 accept everything, keep what arrived\n"
        "  lumara-devsim --reject 11                every block accepted on its 12th send\n"
        "  lumara-devsim --reject 3 --reject-block 2 --reject-byte 13\n"
        "  lumara-devsim --silent-from 1            a device that never answers\n"
        "  lumara-devsim --baud 115200 --stats s.txt  a device on a real 115200 line");

    try {
        // The byte texts are converted inside the same try as the parsing, so a bad value ends
        // like any other usage error, before a port is opened.
        app.parse(argc, argv);
        script.rejectByte = ParseByte(rejectByte);
        script.staleBytes = ParseBytes(staleBytes);
        script.banner = ParseBytes(banner);
        script.pauseFor = std::chrono::milliseconds(pauseMs);
    } catch (const CLI::ParseError& e) {
        // Help and version requests also arrive here as exceptions, with exit code 0, and app.exit
        // prints their text. Real errors all become 2, which keeps them apart from the 1 of a
        // failure at run time. This handler must precede the std::exception one, which would catch
        // ParseError too.
        return app.exit(e) == 0 ? 0 : 2;
    } catch (const std::exception& e) {
        std::cerr << "lumara-devsim: " << e.what() << "\n";
        return 2;
    }

    try {
        // Either branch constructs the device directly in this variable, with no copy or move, so
        // its address is steady for g_device.
        lumara::devsim::TDeviceSimulator device =
            ttyPath.empty() ? lumara::devsim::TDeviceSimulator(script)
                            : lumara::devsim::TDeviceSimulator(script, ttyPath);
        if (!outputFile.empty()) {
            device.SetOutputFile(outputFile);
        }
        // Declared after the device, so it is destroyed first: the symlink disappears before the
        // device does, also when an exception leaves the block.
        std::optional<PortLink> link;
        if (!linkPath.empty()) {
            link.emplace(linkPath, device.PortPath());
        }
        // Paced replies keep to the line's time to the microsecond, not the default 50 us slack.
        ::prctl(PR_SET_TIMERSLACK, 1UL);
        g_device = &device;
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        // Printed once the link and the handlers are in place, so a program that waits for this
        // line may use the link or send a signal at once. std::endl flushes, without which the
        // path could sit in the buffer when stdout is a pipe.
        std::cout << device.PortPath() << std::endl;

        // A log line goes out in one write, so that lines of other programs sharing the
        // terminal do not cut into it.
        const auto log = [](const std::string& line) {
            std::cerr << ("lumara-devsim: " + line + "\n") << std::flush;
        };
        if (verbose) {
            log("serving " + device.PortPath());
        }
        // The block log doubles as the hook for refreshing the figures, so it is installed for
        // --stats even when nothing is to be logged.
        if (verbose || !statsFile.empty()) {
            // The figures are written again after every block, for whoever reads them during a
            // session.
            device.SetBlockLog([&](const std::string& line) {
                if (verbose) {
                    log(line);
                }
                if (!statsFile.empty()) {
                    WriteStats(statsFile, device.Stats());
                }
            });
        }
        device.Run();
        // From here on a signal finds no device, so it cannot reach one that is being destroyed at
        // the end of this block.
        g_device = nullptr;

        const auto stats = device.Stats();
        // A hang-up ends the run without a signal, so it is reported even without --verbose.
        if (verbose || device.HungUp()) {
            log(std::string(device.HungUp() ? "hung up; " : "") +
                (device.Stalled() ? "stopped reading; " : "") + "blocks " +
                std::to_string(stats.blocks) + ", accepted " + std::to_string(stats.accepted) +
                ", bytes " + std::to_string(stats.bytesReceived));
        }
        if (!statsFile.empty()) {
            // Written once more after Run, so that the file also covers what arrived after the
            // last logged block.
            WriteStats(statsFile, stats);
        }
    } catch (const std::exception& e) {
        std::cerr << "lumara-devsim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
