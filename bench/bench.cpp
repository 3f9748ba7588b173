// Figures of the updater's speed, measured side by side in one run: what the software adds to
// the serial line's own time, how fast a firmware file loads, how well several devices share the
// machine. Prints a table: figure, goal, measured.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DeviceSimulator.h"
#include "Files.h"
#include "Firmware.h"
#include "Memory.h"
#include "Process.h"
#include "Pty.h"
#include "Signer.h"
#include "Trust.h"
#include "UpdateRun.h"
#include "link/ComPort.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lumara::test::TProcess;

namespace {

fs::path g_work;
// The flasher measured: this build's, or the one LUMARA_BENCH_FLASH names (another build, for a
// comparison in one run).
std::string g_flash = LUMARA_FLASH;

struct Finished {
    int status = 0;
    double wall = 0;  // seconds, from spawn to exit
    double cpu = 0;   // user + system seconds
    long maxRssKiB = 0;
};

Finished RunToEnd(const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
    const auto start = Clock::now();
    TProcess child(argv, out);
    const lumara::test::TExit exit = child.WaitForExit();
    return {exit.status, std::chrono::duration<double>(Clock::now() - start).count(),
            exit.cpuSeconds, exit.maxRssKiB};
}

// A child started from this process inherits its peak memory until it starts its program, so the
// figure is taken through a fresh copy of this program that starts the command itself.
std::string g_self;

long PeakRssKiB(const std::vector<std::string>& command) {
    std::vector<std::string> argv{g_self, "--rss-of"};
    argv.insert(argv.end(), command.begin(), command.end());
    const fs::path out = g_work / "rss.out";
    if (RunToEnd(argv, out.string()).status != 0) {
        throw std::runtime_error("cannot measure the memory of " + command[0]);
    }
    std::ifstream in(out);
    long kib = 0;
    in >> kib;
    return kib;
}

int PrintRssOf(char** command) {
    std::vector<std::string> argv;
    for (; *command != nullptr; ++command) {
        argv.emplace_back(*command);
    }
    const Finished f = RunToEnd(argv);
    std::printf("%ld\n", f.maxRssKiB);
    return f.status == 0 ? 0 : 1;
}

// A simulated device pacing like the real line; its line waits come from its stats file.
class Device {
public:
    explicit Device(const std::string& name)
        : m_stats(g_work / (name + ".stats")),
          m_child({LUMARA_DEVSIM, "--baud", "115200", "--stats", m_stats.string()},
                  (g_work / (name + ".port")).string()),
          m_port(m_child.FirstLine()) {}
    const std::string& Port() const { return m_port; }
    // What the device measured, in seconds: the time it held the line (first byte of each block in
    // to its reply out), the time it waited for the host (reply out to the next block's first
    // byte), and the session (first byte in to last reply out).
    struct Figures {
        double line = 0;
        double host = 0;
        double session = 0;
    };

    // Stops the device and returns its figures.
    Figures Stop() {
        m_child.Stop();
        std::ifstream in(m_stats);
        std::map<std::string, std::string> values;
        for (std::string line; std::getline(in, line);) {
            const auto eq = line.find('=');
            values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return {std::stod(values.at("line_wait_ns")) / 1e9,
                std::stod(values.at("host_wait_ns")) / 1e9,
                std::stod(values.at("session_ns")) / 1e9};
    }

private:
    fs::path m_stats;
    TProcess m_child;
    std::string m_port;
};

// A firmware file of `blocks` blocks of `payload` bytes each.
fs::path MakeFirmware(const std::string& name, std::size_t blocks, std::size_t payload) {
    const fs::path path = g_work / name;
    lumara::test::WriteChainFile(path, std::vector<std::size_t>(blocks, payload));
    return path;
}

// Line time of an upload in seconds: every byte of every block and every reply byte, 8N1.
double IdealSeconds(std::size_t blocks, std::size_t payload) {
    return static_cast<double>(blocks * (payload + 2 + 1)) * 10.0 / lumara::kBaudRate;
}

struct Row {
    std::string figure;
    std::string goal;
    std::string measured;
    bool met;
};
std::vector<Row> g_rows;

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void Add(std::string figure, std::string goal, std::string measured, bool met) {
    g_rows.push_back({std::move(figure), std::move(goal), std::move(measured), met});
    std::fprintf(stderr, "  %-58s %s\n", g_rows.back().figure.c_str(),
                 g_rows.back().measured.c_str());
}

// --- Paced uploads -------------------------------------------------------------------------------

void PacedUpload() {
    constexpr std::size_t kBlocks = 256;
    constexpr std::size_t kPayload = 1024;
    const fs::path file = MakeFirmware("paced.hex", kBlocks, kPayload);
    Device device("paced");
    const Finished run = RunToEnd({g_flash, "-q", "-p", device.Port(), file.string()});
    const Device::Figures figures = device.Stop();
    if (run.status != 0) {
        throw std::runtime_error("the paced upload failed");
    }
    const double ideal = IdealSeconds(kBlocks, kPayload);
    const double overhead = 1.0 + (run.wall - figures.line) / ideal;
    Add("upload overhead, 256 KiB in 1 KiB blocks at 115200 (ratio)", "<= 1.003",
        Format("%.4f", overhead) + Format(" (wall %.2f s", run.wall) +
            Format(", line %.2f s)", figures.line),
        overhead <= 1.003);
    Add("  of it: start-up and exit (wall - device's session)", "-",
        Format("%.0f ms", (run.wall - figures.session) * 1e3), true);
    Add("  of it: reply out to next block in, per block (1 KiB)", "-",
        Format("%.1f us", figures.host / (kBlocks - 1) * 1e6), true);
    Add("  of it: uploader CPU per block", "-", Format("%.1f us", run.cpu / kBlocks * 1e6), true);
    const double cpuShare = 100.0 * run.cpu / run.wall;
    Add("uploader CPU time / wall time during that upload", "<= 2 %", Format("%.2f %%", cpuShare),
        cpuShare <= 2.0);
}

// The whole run against a device that takes bytes at the line's speed, as the device measured it
// (its first byte in to its last reply out) against the line time of every byte and reply: what
// the link's waits cost where the driver's buffers fill and drain at the line's pace.
void LineSpeedUpload() {
    struct Size {
        const char* name;
        std::size_t blocks;
        std::size_t payload;
    };
    for (const Size size :
         {Size{"1 KiB", 64, 1024}, Size{"16 KiB", 4, 16384}, Size{"65 535-byte", 1, 65535}}) {
        const fs::path file = MakeFirmware("line.hex", size.blocks, size.payload);
        Device device("line");
        const Finished run = RunToEnd({g_flash, "-q", "-p", device.Port(), file.string()});
        const Device::Figures figures = device.Stop();
        if (run.status != 0) {
            throw std::runtime_error(std::string("the upload of ") + size.name + " blocks failed");
        }
        const double ideal = IdealSeconds(size.blocks, size.payload);
        const double ratio = figures.session / ideal;
        Add(std::string("line-speed run, ") + size.name +
                " blocks: device's session / line time of bytes and replies",
            "<= 1.02",
            Format("%.4f", ratio) + Format(" (%.3f s", figures.session) +
                Format(" / %.3f s)", ideal),
            ratio <= 1.02);
    }
}

void EmptyBlockTurnaround() {
    constexpr std::size_t kBlocks = 4000;
    const fs::path file = MakeFirmware("empty-blocks.hex", kBlocks, 0);
    Device device("empty");
    const Finished run = RunToEnd({g_flash, "-q", "-p", device.Port(), file.string()});
    const Device::Figures figures = device.Stop();
    if (run.status != 0) {
        throw std::runtime_error("the upload of empty blocks failed");
    }
    const double perBlock = (run.wall - figures.line) / kBlocks * 1e6;
    Add("software turnaround per block, L = 0 (4000 blocks)", "<= 50 us",
        Format("%.1f us", perBlock), perBlock <= 50.0);
    Add("  of it: reply out to next block in, per block", "-",
        Format("%.1f us", figures.host / (kBlocks - 1) * 1e6), true);
    Add("  of it: uploader CPU per block", "-", Format("%.1f us", run.cpu / kBlocks * 1e6), true);
}

// The least a flasher can do per block, as the transport's floor: a process that reads the
// firmware file, then for each block flushes the tty, writes the block, polls for the reply and
// reads it (no time-out rules, no queue, no logging). Run as `lumara-bench --minimal-flash PORT
// FILE`, a process like lumara-flash.
int MinimalFlash(const char* port, const char* file) {
    std::ifstream in(file, std::ios::binary);
    const std::string hex((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::uint8_t> image(hex.size() / 2);
    for (std::size_t k = 0; k < image.size(); ++k) {
        image[k] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * k, 2), nullptr, 16));
    }
    const int fd = ::open(port, O_RDWR | O_NOCTTY);
    termios tio{};
    if (fd < 0 || ::tcgetattr(fd, &tio) != 0) {
        return 3;
    }
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B115200);
    ::tcsetattr(fd, TCSANOW, &tio);
    for (std::size_t offset = 0; offset + 1 < image.size();) {
        const std::size_t total = (std::size_t{image[offset]} << 8 | image[offset + 1]) + 2;
        ::tcflush(fd, TCIOFLUSH);
        for (std::size_t done = 0; done < total;) {
            const ssize_t put = ::write(fd, image.data() + offset + done, total - done);
            if (put <= 0) {
                return 1;
            }
            done += static_cast<std::size_t>(put);
        }
        pollfd pfd{fd, POLLIN, 0};
        std::uint8_t reply = 0;
        if (::poll(&pfd, 1, 1100) != 1 || ::read(fd, &reply, 1) != 1) {
            return 1;
        }
        if (reply == 0x11) {
            offset += total;
        }
    }
    ::close(fd);
    return 0;
}

// Per-block turnaround of lumara-flash and of the minimal flasher, taking turns against the same
// kind of device in one run: their ratio shows what the updater's own rules cost on top of the
// transport.
void TransportFloor() {
    constexpr std::size_t kBlocks = 2000;
    constexpr int kRounds = 5;
    const fs::path file = MakeFirmware("floor.hex", kBlocks, 0);
    std::vector<double> ours;
    std::vector<double> floor;
    for (int round = 0; round < kRounds; ++round) {
        for (const bool minimal : {false, true}) {
            Device device(minimal ? "floor-minimal" : "floor-ours");
            const Finished run =
                minimal ? RunToEnd({g_self, "--minimal-flash", device.Port(), file.string()})
                        : RunToEnd({g_flash, "-q", "-p", device.Port(), file.string()});
            const Device::Figures figures = device.Stop();
            if (run.status != 0) {
                throw std::runtime_error(minimal ? "the minimal flasher failed"
                                                 : "lumara-flash failed");
            }
            (minimal ? floor : ours).push_back((run.wall - figures.line) / kBlocks * 1e6);
        }
    }
    std::sort(ours.begin(), ours.end());
    std::sort(floor.begin(), floor.end());
    const double ratio = ours[kRounds / 2] / floor[kRounds / 2];
    Add("per-block turnaround, L = 0: lumara-flash / minimal write-poll-read (medians of 5)",
        "<= 1.25",
        Format("%.3f", ratio) + Format(" (%.1f us", ours[kRounds / 2]) +
            Format(" / %.1f us)", floor[kRounds / 2]),
        ratio <= 1.25);
}

// How long a silent device is waited for on a pseudo-terminal, from the block being written (a
// pseudo-terminal hands it over at once) to the verdict; 1100 ms is the device's own time.
void SilentDevice() {
    std::vector<double> times;
    for (int k = 0; k < 5; ++k) {
        lumara::test::TPty pty;
        const auto link = lumara::MakeComPort(pty.Slave());
        link->Open();
        const std::vector<std::uint8_t> block(1026, 0x5A);
        const auto start = Clock::now();
        const auto reply = link->SendBlock(block).Byte();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (reply) {
            throw std::runtime_error("a silent pseudo-terminal answered");
        }
        link->Close();
    }
    std::sort(times.begin(), times.end());
    Add("silent device given up after, pty, 1 KiB block (min / median / max of 5)",
        "1100 - 1350 ms",
        Format("%.1f", times.front()) + Format(" / %.1f", times[2]) +
            Format(" / %.1f ms", times.back()),
        times.front() >= 1100.0 && times.back() <= 1350.0);
}

void ParallelDevices() {
    constexpr std::size_t kBlocks = 64;
    constexpr std::size_t kPayload = 1024;
    const fs::path file = MakeFirmware("parallel.hex", kBlocks, kPayload);
    double single = 0;
    {
        Device device("single");
        const Finished run = RunToEnd({g_flash, "-q", "-p", device.Port(), file.string()});
        (void)device.Stop();
        single = run.wall;
    }
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<std::string> argv{g_flash, "-q"};
    for (int k = 0; k < 8; ++k) {
        devices.push_back(std::make_unique<Device>("parallel" + std::to_string(k)));
        argv.insert(argv.end(), {"-p", devices.back()->Port()});
    }
    argv.push_back(file.string());
    const Finished run = RunToEnd(argv);
    for (auto& d : devices) {
        d->Stop();
    }
    if (run.status != 0) {
        throw std::runtime_error("the parallel upload failed");
    }
    const double ratio = run.wall / single;
    Add("8 devices at once / 1 device, wall time (64 KiB each)", "<= 1.10",
        Format("%.3f", ratio) + Format(" (%.2f s", run.wall) + Format(" / %.2f s)", single),
        ratio <= 1.10);
}

// --- The station ---------------------------------------------------------------------------------

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// From a plug to the first block's first byte at the device, and to the last block's reply.
struct TPlugTimes {
    std::vector<double> firstBlock;
    std::vector<double> done;
};

// Plugging a device in is its port's link appearing: from then to the block's first byte at the
// device and to its last reply, for each of five devices in a row; with `metrics`, the station
// keeps its --metrics file too.
TPlugTimes PlugTimes(int settleMs, bool metrics = false) {
    constexpr int kDevices = 5;
    constexpr std::uint64_t kBlocks = 4;
    const fs::path file = MakeFirmware("station.hex", kBlocks, 1024);
    const fs::path socket = g_work / "ttyBENCH0";
    std::vector<std::string> argv{LUMARA_FLASH,
                                  "--station",
                                  "-q",
                                  "--settle",
                                  std::to_string(settleMs),
                                  "--count",
                                  std::to_string(kDevices),
                                  "-p",
                                  socket.string(),
                                  file.string()};
    if (metrics) {
        // In a folder of its own, as the collector's is: not the one the station watches.
        fs::create_directories(g_work / "textfile");
        argv.insert(argv.begin() + 1,
                    {"--metrics", (g_work / "textfile" / "station.prom").string()});
    }
    TProcess station(argv, (g_work / "station.out").string());
    TPlugTimes times;
    for (int k = 0; k < kDevices; ++k) {
        lumara::devsim::TDeviceSimulator device;
        device.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the station waits
        const auto plugged = Clock::now();
        fs::create_symlink(device.PortPath(), socket);
        const auto until = plugged + std::chrono::seconds(10);
        while (device.Stats().accepted < kBlocks && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto stats = device.Stats();
        fs::remove(socket);
        device.Stop();
        if (stats.accepted < kBlocks) {
            throw std::runtime_error("the station did not flash device " + std::to_string(k));
        }
        times.firstBlock.push_back(
            std::chrono::duration<double>(stats.firstByte - plugged).count());
        times.done.push_back(std::chrono::duration<double>(stats.lastReply - plugged).count());
    }
    if (station.Wait() != 0) {
        throw std::runtime_error("the station failed");
    }
    return times;
}

// A station with no device for 20 s, then Ctrl+C: its CPU time over its whole life. With
// `terminal`, stderr is a terminal, so that the progress lines are drawn too.
double IdleCpuShare(bool terminal) {
    const fs::path file = MakeFirmware("station.hex", 4, 1024);
    lumara::test::TPty pty;
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        while (!stop) {
            (void)pty.Receive(std::chrono::milliseconds(100));
        }
    });
    std::vector<std::string> argv{LUMARA_FLASH, "--station", "-p", (g_work / "ttyBENCH1").string(),
                                  file.string()};
    if (!terminal) {
        argv.insert(argv.begin() + 1, "-q");
    }
    const auto start = Clock::now();
    TProcess station(argv, (g_work / "idle.out").string(),
                     terminal ? pty.Slave() : (g_work / "idle.err").string());
    std::this_thread::sleep_for(std::chrono::seconds(20));
    ::kill(station.Pid(), SIGINT);
    const lumara::test::TExit exit = station.WaitForExit();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    drain.join();
    if (exit.status != 130) {
        throw std::runtime_error("the idle station ended with " + std::to_string(exit.status));
    }
    return exit.cpuSeconds / wall;
}

void Station() {
    for (const int settle : {0, 500}) {
        const auto delays = PlugTimes(settle).firstBlock;
        const double median = Median(delays) * 1000;
        const double worst = *std::max_element(delays.begin(), delays.end()) * 1000;
        Add("station: plug to first block, --settle " + std::to_string(settle) + " (5 plugs)",
            "<= " + std::to_string(settle + 500) + " ms",
            Format("median %.1f ms", median) + Format(", at most %.1f ms", worst),
            worst <= settle + 500);
    }
    for (const bool terminal : {false, true}) {
        const double share = IdleCpuShare(terminal) * 100;
        Add(std::string("station idle, CPU / wall over 20 s, ") +
                (terminal ? "progress lines on a terminal" : "-q"),
            "< 1 %", Format("%.3f %%", share), share < 1.0);
    }
}

// The metrics file's writes (the states before each wait, the counts after each run) keep off
// the way from a plug to the run's end: stations with and without --metrics in turn, three of
// each, five plugs each.
void StationMetrics() {
    std::vector<double> without;
    std::vector<double> with;
    for (int k = 0; k < 3; ++k) {
        const auto plain = PlugTimes(0, false).done;
        without.insert(without.end(), plain.begin(), plain.end());
        const auto kept = PlugTimes(0, true).done;
        with.insert(with.end(), kept.begin(), kept.end());
    }
    const double plain = Median(without) * 1000;
    const double kept = Median(with) * 1000;
    Add("station: plug to done, --settle 0, with --metrics (15 plugs)",
        Format("<= %.1f ms (without + 1 ms)", plain + 1),
        Format("median %.2f ms", kept) + Format(" (without: %.2f ms)", plain), kept <= plain + 1);
}

// --- Loading a large file ------------------------------------------------------------------------

fs::path g_largeFile;

void BM_LoadAndCheck(benchmark::State& state) {
    for (auto _ : state) {
        auto firmware =
            lumara::LoadCheckedFirmware(g_largeFile.string(), [](std::string_view) {}, {});
        benchmark::DoNotOptimize(firmware.image->Data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(g_largeFile)));
}

class CaptureReporter : public benchmark::ConsoleReporter {
public:
    CaptureReporter() : ConsoleReporter(OO_Tabular) {
        SetOutputStream(&std::cerr);
        SetErrorStream(&std::cerr);
    }
    double seconds = 0;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                seconds = run.GetAdjustedRealTime() / 1e3;  // reported in ms
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void LargeFileLoad() {
    constexpr std::size_t kPayload = 65535;
    constexpr std::size_t kBlocks = 512;  // 32 MiB image, 64 MiB of text
    g_largeFile = MakeFirmware("large.hex", kBlocks, kPayload);
    const double imageMiB = static_cast<double>(kBlocks * (kPayload + 2)) / (1 << 20);

    benchmark::RegisterBenchmark("load+check 64 MiB", BM_LoadAndCheck)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->Iterations(1);
    CaptureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.seconds;

    std::vector<double> xxdTimes;
    for (int k = 0; k < 3; ++k) {
        const Finished xxd = RunToEnd({"xxd", "-r", "-p", g_largeFile.string()});
        if (xxd.status != 0) {
            throw std::runtime_error("xxd failed");
        }
        xxdTimes.push_back(xxd.wall);
    }
    std::sort(xxdTimes.begin(), xxdTimes.end());
    const double ratio = xxdTimes[1] / ours;
    Add("load + chain check of 64 MiB of hex, xxd -r -p time / ours", ">= 10x",
        Format("%.1fx", ratio) + Format(" (%.3f s", ours) + Format(" vs %.3f s)", xxdTimes[1]),
        ratio >= 10.0);

    // Peak memory of a whole --check run, less that of the same run on an empty file.
    const fs::path empty = g_work / "empty.hex";
    std::ofstream(empty).flush();
    const double extraMiB =
        static_cast<double>(PeakRssKiB({g_flash, "--check", g_largeFile.string()}) -
                            PeakRssKiB({g_flash, "--check", empty.string()})) /
        1024.0;
    Add("peak memory of loading it, beyond the program's own", "<= image + 2 MiB",
        Format("%.1f MiB", extraMiB) + Format(" (image %.1f MiB)", imageMiB),
        extraMiB <= imageMiB + 2.0);
}

// --- The file check as a whole process ----------------------------------------------------------

// Median of `runs` wall times of a command whose stdout goes to `out`; throws when it fails.
double MedianWall(const std::vector<std::string>& argv, int runs, const std::string& out) {
    std::vector<double> times;
    for (int k = 0; k < runs; ++k) {
        const Finished f = RunToEnd(argv, out);
        if (f.status != 0) {
            throw std::runtime_error(argv[0] + " failed");
        }
        times.push_back(f.wall);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void FileCheck() {
    // 64 MiB of hex in 1 KiB blocks: a block table of 32 704 lines.
    constexpr std::size_t kPayload = 1024;
    constexpr std::size_t kBlocks = 32704;
    const fs::path file = MakeFirmware("check.hex", kBlocks, kPayload);
    const double imageMiB = static_cast<double>(kBlocks * (kPayload + 2)) / (1 << 20);
    const fs::path table = g_work / "check.txt";

    const double ours = MedianWall({g_flash, "--check", file.string()}, 5, table.string());
    std::ifstream in(table);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) {
        ++lines;
    }
    // The file-opened line, the header, the blocks, the totals, the SHA-256.
    if (lines != kBlocks + 4) {
        throw std::runtime_error("the block table has " + std::to_string(lines) + " lines");
    }
    const double xxd = MedianWall({"xxd", "-r", "-p", file.string()}, 3, "/dev/null");
    const double ratio = xxd / ours;
    Add("--check of 64 MiB of hex in 1 KiB blocks, a process to a file, xxd -r -p time / ours",
        ">= 10x", Format("%.1fx", ratio) + Format(" (%.3f s", ours) + Format(" vs %.3f s)", xxd),
        ratio >= 10.0);

    const double peakMiB =
        static_cast<double>(PeakRssKiB({g_flash, "--check", file.string()})) / 1024.0;
    Add("peak memory of that process, whole", "<= image + 4 MiB",
        Format("%.1f MiB", peakMiB) + Format(" (image %.1f MiB)", imageMiB),
        peakMiB <= imageMiB + 4.0);
}

// --- The maker's signature
// ------------------------------------------------------------------------

// The time a trusted key adds to loading a signed 1 MiB firmware file: the signature read, the
// file's BLAKE2b-512 as it is read, two Ed25519 verifications. Medians of 21 loads each way.
void SignatureCheck() {
    const fs::path file = MakeFirmware("signed.hex", 8, 65535);  // 1 MiB of text
    const lumara::test::TSigner maker;
    maker.Sign(file.string(), "ЛУМАРА-М, версия 2.4");
    const lumara::trust::TTrustedKeys trusted =
        lumara::trust::LoadTrustedKeys("", {maker.PublicKey()});
    const lumara::trust::TTrustedKeys none;
    const auto median = [&](const lumara::trust::TTrustedKeys& keys) {
        std::vector<double> times;
        for (int k = 0; k < 21; ++k) {
            const auto start = std::chrono::steady_clock::now();
            const auto firmware = lumara::LoadCheckedFirmware(
                file.string(), [](std::string_view) {}, keys);
            benchmark::DoNotOptimize(firmware.image->Data());
            times.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    const double plain = median(none);
    const double checked = median(trusted);
    const double added = (checked - plain) * 1000;
    Add("a signed 1 MiB file's check, added to its load", "a few ms",
        Format("%.2f ms", added) + Format(" (%.2f ms", checked * 1000) +
            Format(" against %.2f ms)", plain * 1000),
        added <= 5.0);
}

// --- A file that is plainly not firmware ---------------------------------------------------------

// 4 GiB of NULs, a sparse file taking no disk: refused at its first character, the reading ending
// there. What is left is making its image of 2 GiB, which the file's size asks for before the
// first read. (Each pair once took the slow path of a text conversion: 32 s.)
void NotFirmware() {
    const fs::path file = g_work / "nuls.hex";
    { std::ofstream(file).flush(); }
    fs::resize_file(file, std::uint64_t{4} << 30);
    const fs::path out = g_work / "nuls.txt";
    std::vector<double> times;
    for (int k = 0; k < 3; ++k) {
        const Finished f = RunToEnd({g_flash, "--check", file.string()}, out.string());
        if (f.status != 1 ||
            lumara::test::ReadWholeFile(out).find("недопустимые символы в файле, позиция 1\n") ==
                std::string::npos) {
            throw std::runtime_error("not refused at position 1");
        }
        times.push_back(f.wall);
    }
    fs::remove(file);
    std::sort(times.begin(), times.end());
    Add("--check of 4 GiB of NULs (sparse), refused at position 1, median of 3", "<= 1 s",
        Format("%.3f s", times[1]), times[1] <= 1.0);
}

// --- The window ----------------------------------------------------------------------------------

void Window() {
    const std::string gui = LUMARA_UPDATE;
    if (gui.empty() || !fs::exists(gui)) {
        Add("window start to first paint", "<= 200 ms", "not built", false);
        return;
    }
    std::vector<double> times;
    long rssKiB = 0;
    for (int k = 0; k < 5; ++k) {
        const fs::path out = g_work / "window.out";
        ::setenv("LUMARA_REPORT_FIRST_PAINT", "1", 1);
        const auto start = Clock::now();
        TProcess window({gui}, out.string());
        ::unsetenv("LUMARA_REPORT_FIRST_PAINT");
        window.FirstLine();  // the window says when it has painted
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        rssKiB = lumara::test::ResidentKiB(window.Pid());
        window.Stop();
    }
    std::sort(times.begin(), times.end());
    Add("window start to first paint (median of 5)", "<= 200 ms", Format("%.0f ms", times[2]),
        times[2] <= 200.0);
    const double rssMiB = static_cast<double>(rssKiB) / 1024.0;
    Add("window resident memory when idle", "<= 60 MiB", Format("%.1f MiB", rssMiB),
        rssMiB <= 60.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--rss-of") {
        return PrintRssOf(argv + 2);
    }
    if (argc == 4 && std::string(argv[1]) == "--minimal-flash") {
        return MinimalFlash(argv[2], argv[3]);
    }
    g_self = fs::canonical("/proc/self/exe").string();
    if (const char* flash = std::getenv("LUMARA_BENCH_FLASH"); flash != nullptr && *flash != 0) {
        g_flash = flash;
    }
    benchmark::Initialize(&argc, argv);
    const lumara::test::TTempDir work;
    g_work = work.Path();
    const std::vector<std::pair<const char*, std::function<void()>>> figures{
        {"paced upload", PacedUpload},
        {"empty blocks", EmptyBlockTurnaround},
        {"transport floor", TransportFloor},
        {"line-speed run", LineSpeedUpload},
        {"silent device", SilentDevice},
        {"large file", LargeFileLoad},
        {"file check", FileCheck},
        {"signature", SignatureCheck},
        {"not firmware", NotFirmware},
        {"parallel devices", ParallelDevices},
        {"window", Window},
        {"station", Station},
        {"station metrics", StationMetrics},
    };
    int failures = 0;
    // Figures named on the command line (any part of their name), or all of them.
    const std::vector<std::string> only(argv + 1, argv + argc);
    for (const auto& [name, run] : figures) {
        if (!only.empty() && std::none_of(only.begin(), only.end(), [&](const std::string& o) {
                return std::string(name).find(o) != std::string::npos;
            })) {
            continue;
        }
        std::fprintf(stderr, "== %s\n", name);
        try {
            run();
        } catch (const std::exception& e) {
            Add(name, "-", std::string("failed: ") + e.what(), false);
            ++failures;
        }
    }

    std::size_t w0 = 6, w1 = 4, w2 = 8;
    for (const auto& r : g_rows) {
        w0 = std::max(w0, r.figure.size());
        w1 = std::max(w1, r.goal.size());
        w2 = std::max(w2, r.measured.size());
    }
    std::printf("| %-*s | %-*s | %-*s | met |\n", static_cast<int>(w0), "figure",
                static_cast<int>(w1), "goal", static_cast<int>(w2), "measured");
    std::printf("|%s|%s|%s|-----|\n", std::string(w0 + 2, '-').c_str(),
                std::string(w1 + 2, '-').c_str(), std::string(w2 + 2, '-').c_str());
    for (const auto& r : g_rows) {
        std::printf("| %-*s | %-*s | %-*s | %-3s |\n", static_cast<int>(w0), r.figure.c_str(),
                    static_cast<int>(w1), r.goal.c_str(), static_cast<int>(w2), r.measured.c_str(),
                    r.met ? "yes" : "no");
    }
    return failures == 0 ? 0 : 1;
}
