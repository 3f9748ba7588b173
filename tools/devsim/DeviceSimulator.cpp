#include "DeviceSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "PseudoTerminal.h"

namespace lumara::devsim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kAccept = 0x11;
constexpr auto kResyncSilence = std::chrono::milliseconds(250);

[[noreturn]] void Fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t put = ::write(fd, bytes, count);
        if (put > 0) {
            bytes += put;
            count -= static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EAGAIN) {
            pollfd pfd{fd, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            return;  // the other side is gone; nothing more to say
        }
    }
}

void MakeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
}

void MakeNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

TDeviceSimulator::TDeviceSimulator(TReplyScript script) : m_script(std::move(script)) {
    TPseudoTerminal pty = OpenPseudoTerminal();
    m_master = pty.master;
    m_slavePath = std::move(pty.slavePath);
    // Holding the slave side open keeps the line up between two uploaders' sessions.
    m_slaveKeeper = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slaveKeeper < 0) {
        Fail("open slave");
    }
    MakeRaw(m_slaveKeeper);
    MakeNonBlocking(m_master);
}

TDeviceSimulator::TDeviceSimulator(TReplyScript script, const std::string& ttyPath)
    : m_script(std::move(script)), m_slavePath(ttyPath) {
    m_master = ::open(ttyPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (m_master < 0) {
        Fail(("open " + ttyPath).c_str());
    }
    if (::isatty(m_master) == 0) {
        const int error = errno;
        ::close(m_master);
        m_master = -1;
        errno = error;
        Fail((ttyPath + " is not a tty").c_str());
    }
    // No echo, no line editing, no translation: the bytes as they come.
    MakeRaw(m_master);
}

TDeviceSimulator::~TDeviceSimulator() {
    Stop();
    HangUp();
    if (m_outputFd >= 0) {
        ::close(m_outputFd);
    }
}

void TDeviceSimulator::SetOutputFile(const std::string& path) {
    m_outputFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_outputFd < 0) {
        Fail("open output file");
    }
}

void TDeviceSimulator::SendBanner() {
    if (!m_script.banner.empty() && m_master >= 0) {
        Reply(m_script.banner.data(), m_script.banner.size());
    }
}

void TDeviceSimulator::Start() {
    m_stop = false;
    SendBanner();
    m_thread = std::thread([this] { Serve(); });
}

void TDeviceSimulator::Run() {
    m_stop = false;
    SendBanner();
    Serve();
}

void TDeviceSimulator::Stop() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::vector<std::uint8_t> TDeviceSimulator::Accepted() const {
    std::lock_guard lock(m_mutex);
    return m_accepted;
}

TSimulatorStats TDeviceSimulator::Stats() const {
    std::lock_guard lock(m_mutex);
    return m_stats;
}

void TDeviceSimulator::HangUp() {
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
    if (m_slaveKeeper >= 0) {
        ::close(m_slaveKeeper);
        m_slaveKeeper = -1;
    }
    m_hungUp = true;
}

void TDeviceSimulator::Stall() {
    m_stalled = true;
    if (m_blockLog) {
        m_blockLog("stopped reading at byte " + std::to_string(m_script.stallAtByte));
    }
    // The line stays open and nothing more is read until the device is stopped.
    while (!m_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void TDeviceSimulator::Pause() {
    if (m_blockLog) {
        m_blockLog("pausing at byte " + std::to_string(m_script.pauseAtByte) +
                   " of the block for " + std::to_string(m_script.pauseFor.count()) + " ms");
    }
    const auto until = Clock::now() + m_script.pauseFor;
    while (!m_stop && Clock::now() < until) {
        std::this_thread::sleep_for(
            std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(20)));
    }
}

void TDeviceSimulator::Drain() {
    // Stopped, the device takes what is still on its line and lets it go, as a device whose
    // firmware starts again does: the line's next user finds it empty. (A USB gadget's serial
    // port closed while its reader is held up keeps its receive queue held up for good.)
    std::vector<std::uint8_t> sink(4096);
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (m_master >= 0 && Clock::now() < until) {
        pollfd pfd{m_master, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0 || (pfd.revents & POLLIN) == 0 ||
            ::read(m_master, sink.data(), sink.size()) <= 0) {
            break;
        }
    }
}

std::chrono::nanoseconds TDeviceSimulator::ByteTime() const {
    return std::chrono::nanoseconds(m_script.baud > 0 ? 10 * 1'000'000'000LL / m_script.baud : 0);
}

std::size_t TDeviceSimulator::LineAllows(std::size_t want) {
    const std::chrono::nanoseconds byteTime = ByteTime();
    // Bytes are taken in slices of about 2 ms of line time, not one by one.
    const std::size_t slice = std::max<std::size_t>(
        1, static_cast<std::size_t>(std::chrono::nanoseconds(std::chrono::milliseconds(2)) /
                                    byteTime));
    auto now = Clock::now();
    // An idle line saves up no time: the first byte after a pause has just come in.
    m_lineClock = std::max(m_lineClock, now - byteTime);
    const auto carried = [&] {
        return static_cast<std::size_t>((Clock::now() - m_lineClock) / byteTime);
    };
    std::size_t allowed = carried();
    if (allowed < std::min(want, slice)) {
        const auto until =
            m_lineClock + byteTime * static_cast<std::int64_t>(std::min(want, slice));
        std::this_thread::sleep_until(until);
        {
            std::lock_guard lock(m_mutex);
            m_stats.longestLate =
                std::max<std::chrono::nanoseconds>(m_stats.longestLate, Clock::now() - until);
        }
        if (m_stop) {
            return 0;
        }
        allowed = carried();
    }
    return std::min(want, allowed);
}

void TDeviceSimulator::Reply(const std::uint8_t* bytes, std::size_t count) {
    WriteAll(m_master, bytes, count);
    std::lock_guard lock(m_mutex);
    m_stats.lastReply = Clock::now();
}

void TDeviceSimulator::OnBlock(const std::vector<std::uint8_t>& block) {
    std::uint64_t number = 0;
    {
        std::lock_guard lock(m_mutex);
        ++m_stats.blocks;
        number = m_stats.accepted + 1;
    }
    const auto blockNumber = static_cast<int>(number);
    if (m_script.silentFrom > 0 && blockNumber >= m_script.silentFrom) {
        if (m_blockLog) {
            m_blockLog("block " + std::to_string(number) + ": " + std::to_string(block.size()) +
                       " bytes, no answer");
        }
        return;
    }
    const bool reject = m_script.alwaysReject ||
                        (m_script.rejectCount > 0 &&
                         (m_script.rejectBlock == 0 || m_script.rejectBlock == blockNumber) &&
                         m_rejectionsOfCurrent < m_script.rejectCount);
    if (!reject) {
        m_rejectionsOfCurrent = 0;
        if (m_outputFd >= 0) {
            WriteAll(m_outputFd, block.data(), block.size());
        }
        std::lock_guard lock(m_mutex);
        m_accepted.insert(m_accepted.end(), block.begin(), block.end());
        ++m_stats.accepted;
    } else {
        ++m_rejectionsOfCurrent;
    }
    if (m_script.baud > 0) {
        // On a real line the block's bytes stream in from its first byte on, 10 bits each (8N1),
        // and the reply byte takes its own 10 bits: the reply goes out that long after the first
        // byte arrived (the bytes were taken at that pace; a pause of the sender's adds to it).
        const auto lineTime = std::chrono::nanoseconds(
            static_cast<std::int64_t>((block.size() + 1) * 10 * 1'000'000'000ULL / m_script.baud));
        const std::chrono::nanoseconds replyTime = ByteTime();
        std::this_thread::sleep_until(std::max(m_blockStart + lineTime, m_lineClock + replyTime));
        std::lock_guard lock(m_mutex);
        m_stats.lineWait += Clock::now() - m_blockStart;
    }
    if (m_blockLog) {
        char answer[8];
        std::snprintf(answer, sizeof answer, "%02X", reject ? m_script.rejectByte : kAccept);
        m_blockLog("block " + std::to_string(number) + ": " + std::to_string(block.size()) +
                   " bytes, answer " + answer + (reject ? " (rejected)" : " (accepted)"));
    }
    if (reject) {
        Reply(&m_script.rejectByte, 1);
    } else if (!m_script.staleBytes.empty()) {
        std::vector<std::uint8_t> reply{kAccept};
        reply.insert(reply.end(), m_script.staleBytes.begin(), m_script.staleBytes.end());
        Reply(reply.data(), reply.size());
    } else {
        Reply(&kAccept, 1);
    }
}

void TDeviceSimulator::Serve() {
    ServeLine();
    Drain();  // nothing left to drain once it has hung up
}

void TDeviceSimulator::ServeLine() {
    std::vector<std::uint8_t> block;
    std::size_t need = 2;
    bool hangupPending = false;
    bool pausedInBlock = false;  // the block's pause of TReplyScript::pauseAtByte is over
    auto lastByte = Clock::now();
    std::vector<std::uint8_t> buffer(1 << 16);

    while (!m_stop && m_master >= 0) {
        pollfd pfd{m_master, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, 50);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (!block.empty() && Clock::now() - lastByte > kResyncSilence) {
            block.clear();  // the sender gave up mid-block
            need = 2;
            pausedInBlock = false;
        }
        if (ready <= 0 || (pfd.revents & POLLIN) == 0) {
            if (ready > 0 && (pfd.revents & (POLLHUP | POLLERR)) != 0) {
                // No slave side open at the moment; wait for the next uploader.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            continue;
        }
        std::size_t want = buffer.size();
        if (m_script.stallAtByte > 0) {
            // Not a byte beyond those before the stall leaves the sender's buffers.
            const std::uint64_t before = m_script.stallAtByte - 1 - Stats().bytesReceived;
            if (before == 0) {
                Stall();
                return;
            }
            want = static_cast<std::size_t>(std::min<std::uint64_t>(want, before));
        }
        if (m_script.pauseAtByte > 0 && !pausedInBlock && block.size() < m_script.pauseAtByte) {
            const std::size_t before = m_script.pauseAtByte - 1 - block.size();
            if (before == 0) {
                Pause();
                pausedInBlock = true;
                lastByte = Clock::now();  // its own pause is no sender's silence
                continue;
            }
            want = std::min(want, before);
        }
        if (m_script.baud > 0) {
            // No more than is there: a short block is not held back for a slice's worth.
            int waiting = 0;
            if (::ioctl(m_master, FIONREAD, &waiting) == 0 && waiting > 0) {
                want = std::min(want, static_cast<std::size_t>(waiting));
            }
            want = LineAllows(want);
            if (want == 0) {
                continue;
            }
        }
        const ssize_t got = ::read(m_master, buffer.data(), want);
        if (got <= 0) {
            continue;
        }
        if (!block.empty()) {
            const auto gap = Clock::now() - lastByte;
            std::lock_guard lock(m_mutex);
            m_stats.longestGapInBlock =
                std::max<std::chrono::nanoseconds>(m_stats.longestGapInBlock, gap);
        }
        // When the first of these bytes came in: on a paced line, as the line carried it.
        auto firstIn = Clock::now();
        const std::chrono::nanoseconds byteTime = ByteTime();
        if (m_script.baud > 0) {
            firstIn = std::min(firstIn, m_lineClock + byteTime);
            m_lineClock += byteTime * got;
        }
        lastByte = Clock::now();
        std::uint64_t received = 0;
        {
            std::lock_guard lock(m_mutex);
            received = m_stats.bytesReceived;
            m_stats.bytesReceived += static_cast<std::uint64_t>(got);
        }
        for (ssize_t k = 0; k < got; ++k) {
            ++received;
            if (hangupPending || (m_script.hangupAtByte > 0 && received >= m_script.hangupAtByte)) {
                HangUp();
                return;
            }
            if (block.empty()) {
                const auto in = firstIn + byteTime * k;
                m_blockStart = in;
                std::lock_guard lock(m_mutex);
                if (m_stats.firstByte == Clock::time_point{}) {
                    m_stats.firstByte = in;
                } else if (m_stats.lastReply > m_lastBlockStart) {
                    m_stats.hostWait += in - m_stats.lastReply;
                }
                m_lastBlockStart = in;
            }
            block.push_back(buffer[static_cast<std::size_t>(k)]);
            if (block.size() == 2) {
                need = (std::size_t{block[0]} << 8 | block[1]) + 2;
            }
            if (block.size() == need) {
                OnBlock(block);
                if (m_script.hangupAfter > 0 &&
                    Stats().accepted == static_cast<std::uint64_t>(m_script.hangupAfter)) {
                    // Hang up when the next block starts, so the accepting reply is not lost.
                    hangupPending = true;
                }
                block.clear();
                need = 2;
                pausedInBlock = false;
            }
        }
    }
}

}  // namespace lumara::devsim
