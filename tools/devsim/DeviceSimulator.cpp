#include "DeviceSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

// The bytes waiting to be read on `fd`; as many as may be when the system does not tell.
std::size_t Waiting(int fd) {
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) {
        return static_cast<std::size_t>(waiting);
    }
    return SIZE_MAX;
}

void MakeNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

TDeviceSimulator::TDeviceSimulator(TReplyScript script)
    : m_script(std::move(script)), m_faults(m_script), m_pacer(m_script.baud) {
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
    : m_script(std::move(script)),
      m_faults(m_script),
      m_pacer(m_script.baud),
      m_slavePath(ttyPath) {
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
    return m_figures.Snapshot();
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

void TDeviceSimulator::Reply(const std::uint8_t* bytes, std::size_t count) {
    WriteAll(m_master, bytes, count);
    m_figures.Replied(Clock::now());
}

void TDeviceSimulator::OnBlock(const TFrame& frame) {
    const std::vector<std::uint8_t>& block = frame.bytes;
    const std::uint64_t number = m_figures.BlockCame();
    const TFaultPlan::TAnswer answer = m_faults.AnswerTo(number);
    if (answer == TFaultPlan::TAnswer::None) {
        if (m_blockLog) {
            m_blockLog("block " + std::to_string(number) + ": " + std::to_string(block.size()) +
                       " bytes, no answer");
        }
        return;
    }
    const bool reject = answer == TFaultPlan::TAnswer::Reject;
    if (!reject) {
        if (m_outputFd >= 0) {
            WriteAll(m_outputFd, block.data(), block.size());
        }
        {
            std::lock_guard lock(m_mutex);
            m_accepted.insert(m_accepted.end(), block.begin(), block.end());
        }
        // Counted once its bytes are there: whoever sees the count finds them.
        m_figures.BlockAccepted();
    }
    if (m_pacer.Paced()) {
        m_pacer.AwaitReply(frame.start, block.size());
        m_figures.LineHeld(Clock::now() - frame.start);
    }
    if (m_blockLog) {
        char text[8];
        std::snprintf(text, sizeof text, "%02X", reject ? m_script.rejectByte : kAccept);
        m_blockLog("block " + std::to_string(number) + ": " + std::to_string(block.size()) +
                   " bytes, answer " + text + (reject ? " (rejected)" : " (accepted)"));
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
    TFrameReader frames(Clock::now());
    m_faults.LineOpens();
    std::vector<std::uint8_t> buffer(1 << 16);

    while (!m_stop && m_master >= 0) {
        pollfd pfd{m_master, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, 50);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (frames.DropIfAbandoned(Clock::now())) {
            m_faults.BlockDropped();
        }
        if (ready <= 0 || (pfd.revents & POLLIN) == 0) {
            if (ready > 0 && (pfd.revents & (POLLHUP | POLLERR)) != 0) {
                // No slave side open at the moment; wait for the next uploader.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            continue;
        }
        const TFaultPlan::TRead next =
            m_faults.NextRead(m_figures.BytesReceived(), frames.Size(), buffer.size());
        if (next.kind == TFaultPlan::TRead::TKind::Stall) {
            Stall();
            return;
        }
        if (next.kind == TFaultPlan::TRead::TKind::Pause) {
            Pause();
            frames.Heard(Clock::now());  // its own pause is no sender's silence
            continue;
        }
        std::size_t want = next.most;
        if (m_pacer.Paced()) {
            // No more than is there: a short block is not held back for a slice's worth.
            want = std::min(want, Waiting(m_master));
            const TLinePacer::TAllowed allowed = m_pacer.Allows(want, m_stop);
            if (allowed.late) {
                m_figures.WokeLate(*allowed.late);
            }
            want = allowed.bytes;
            if (want == 0) {
                continue;
            }
        }
        const ssize_t got = ::read(m_master, buffer.data(), want);
        if (got <= 0) {
            continue;
        }
        const auto now = Clock::now();
        if (!frames.Empty()) {
            m_figures.GapInBlock(frames.Silence(now));
        }
        frames.Heard(now);
        const auto count = static_cast<std::size_t>(got);
        // When the first of these bytes came in: on a paced line, as the line carried it.
        const auto firstIn = m_pacer.Took(count, now);
        const std::chrono::nanoseconds byteTime = m_pacer.ByteTime();
        std::uint64_t received = m_figures.Received(count);
        for (std::size_t k = 0; k < count; ++k) {
            ++received;
            if (m_faults.HangsUpAt(received)) {
                HangUp();
                return;
            }
            const auto in = firstIn + byteTime * static_cast<std::int64_t>(k);
            if (frames.Empty()) {
                m_figures.BlockStarts(in);
            }
            if (const auto frame = frames.Take(buffer[k], in)) {
                OnBlock(*frame);
                m_faults.BlockEnded(m_figures.Accepted());
            }
        }
    }
}

}  // namespace lumara::devsim
