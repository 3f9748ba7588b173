#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>

#include "link/ComPort.h"
#include "link/ports/SystemPorts.h"
#include "link/serial/ComPortBase.h"
#include "link/serial/LineWait.h"
#include "link/serial/posix_port_error.h"
#include "posix_calls.h"

namespace lumara {
namespace {

using Clock = std::chrono::steady_clock;

// The time left to `deadline` for poll, rounded up to whole milliseconds so that a wait neither
// ends early nor turns into a spin of zero-time polls in its last millisecond.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left, INT32_MAX));
}

// A pseudo-terminal or a device without modem lines answers these; the lines are then absent.
bool NoModemLines(int error) {
    return error == ENOTTY || error == EINVAL;
}

// The tty as SendAndAwaitReply sees it. The descriptor is non-blocking.
class TTtyDriver final : public TLineDriver {
public:
    TTtyDriver(int fd, const std::string& port) : m_fd(fd), m_port(port), m_calls(PosixCalls()) {}

    Clock::time_point Now() override { return Clock::now(); }

    std::optional<std::size_t> WriteSome(std::span<const std::uint8_t> bytes,
                                         std::string& error) override {
        const ssize_t put = m_calls.write(m_fd, bytes.data(), bytes.size());
        if (put >= 0) {
            return static_cast<std::size_t>(put);
        }
        if (errno == EAGAIN || errno == EINTR) {
            return 0;
        }
        error = ErrnoText(errno);
        return std::nullopt;
    }

    // TIOCOUTQ answers from the driver's counters at once. tcdrain is not used: it has no time
    // limit (a CDC-ACM device that stops taking data holds it forever), and on a UART it polls
    // the transmitter in sleeps of whole jiffies.
    std::size_t Queued() override {
        int queued = 0;
        if (::ioctl(m_fd, TIOCOUTQ, &queued) != 0 || queued < 0) {
            return 0;
        }
        return static_cast<std::size_t>(queued);
    }

    TReady Wait(bool forWrite, Clock::time_point until) override {
        if (m_held) {
            return TReady::Readable;
        }
        pollfd pfd{m_fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        const int ready = m_calls.poll(&pfd, 1, RemainingMs(until));
        if (ready < 0) {
            if (errno == EINTR) {
                return TReady::Nothing;
            }
            throw ReadError(m_port, errno);
        }
        if (ready == 0) {
            return TReady::Nothing;
        }
        if ((pfd.revents & POLLIN) != 0) {
            return TReady::Readable;
        }
        if ((pfd.revents & POLLOUT) != 0) {
            return TReady::Writable;
        }
        if ((pfd.revents & POLLNVAL) != 0) {
            throw ReadError(m_port, EBADF);
        }
        if ((pfd.revents & POLLHUP) != 0) {
            throw DeviceGone(m_port, EIO);
        }
        // POLLERR: what the error is, a read says.
        std::uint8_t got = 0;
        const ssize_t n = m_calls.read(m_fd, &got, 1);
        if (n == 1) {
            m_held = got;
            return TReady::Readable;
        }
        if (n == 0) {
            throw DeviceGone(m_port, EIO);
        }
        if (errno == EINTR || errno == EAGAIN) {
            return TReady::Nothing;
        }
        throw ReadError(m_port, errno);
    }

    std::optional<std::uint8_t> ReadSome() override {
        if (m_held) {
            return std::exchange(m_held, std::nullopt);
        }
        std::uint8_t got = 0;
        const ssize_t n = m_calls.read(m_fd, &got, 1);
        if (n == 1) {
            return got;
        }
        if (n == 0) {
            throw DeviceGone(m_port, EIO);
        }
        if (errno == EINTR || errno == EAGAIN) {
            return std::nullopt;
        }
        throw ReadError(m_port, errno);
    }

private:
    int m_fd;
    const std::string& m_port;
    const TPosixCalls& m_calls;
    std::optional<std::uint8_t> m_held;  // a byte read while asking what a POLLERR was
};

// What the kernel says lies behind a tty: the bus of the device its class device belongs to.
TLineKind LineKindOf(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return TLineKind::Unknown;
    }
    const unsigned major = major(status.st_rdev);
    const unsigned minor = minor(status.st_rdev);
    // Pseudo-terminal slaves (Unix 98 ptys) have no class device in sysfs.
    constexpr unsigned kFirstPtyMajor = 136;
    constexpr unsigned kLastPtyMajor = 143;
    if (major >= kFirstPtyMajor && major <= kLastPtyMajor) {
        return TLineKind::Virtual;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u", major, minor);
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        return TLineKind::Unknown;
    }
    if (!fs::exists(fs::path(path) / "device", ec)) {
        return TLineKind::Virtual;  // a tty of no device: a console, a virtual line
    }
    const std::string bus =
        fs::read_symlink(fs::path(path) / "device" / "subsystem", ec).filename().string();
    if (bus == "usb-serial") {
        return TLineKind::UsbSerial;
    }
    if (bus == "usb") {
        return TLineKind::UsbCdc;  // cdc_acm's tty hangs off the USB interface itself
    }
    if (bus == "platform" || bus == "pnp" || bus == "pci" || bus == "serial-base" ||
        bus == "amba") {
        return TLineKind::Uart;
    }
    return TLineKind::Unknown;
}

// How long closing may wait for the driver: a tty's close waits until its queued bytes have gone
// (up to the port's closing_wait, 30 s by default, which only root may change), and a CDC-ACM
// port counts bytes that no flush drops.
constexpr std::chrono::milliseconds kCloseLimit{200};

// The signal that cuts a close's wait short; its handler does nothing.
int CloseSignal() {
    static const int signal = [] {
        const int number = SIGRTMAX - 2;
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the wait ends
        ::sigaction(number, &action, nullptr);
        return number;
    }();
    return signal;
}

// Closes `fd`, cutting the kernel's wait for unsent bytes short after `limit`: a timer sends this
// thread a signal, which ends the wait (it is interruptible); the close then goes on as usual.
void CloseWithin(int fd, std::chrono::milliseconds limit) {
    const int signal = CloseSignal();
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigset_t before{};
    ::pthread_sigmask(SIG_UNBLOCK, &only, &before);
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signal;
    event._sigev_un._tid = ::gettid();
    timer_t timer{};
    const bool armed = ::timer_create(CLOCK_MONOTONIC, &event, &timer) == 0;
    if (armed) {
        itimerspec when{};
        when.it_value.tv_sec = static_cast<time_t>(limit.count() / 1000);
        when.it_value.tv_nsec = static_cast<long>(limit.count() % 1000) * 1'000'000L;
        ::timer_settime(timer, 0, &when, nullptr);
    }
    ::close(fd);
    if (armed) {
        ::timer_delete(timer);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

class PosixComPort final : public TComPortBase {
public:
    using TComPortBase::TComPortBase;
    ~PosixComPort() override { Close(); }

    bool Connected() const override { return m_fd >= 0; }

    void Open() override {
        if (Connected()) {
            return;
        }
        const std::string path = DevicePath(m_port);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            throw OpenError(m_port, errno);
        }
        bool exclusive = false;
        try {
            Setup(fd, exclusive);
        } catch (...) {
            // Exclusive use outlives this descriptor while another holder keeps the tty open:
            // every later open but root's would be refused as busy.
            if (exclusive) {
                ::ioctl(fd, TIOCNXCL);
            }
            ::close(fd);
            throw;
        }
        m_fd = fd;
    }

    void RaiseDtrRts() override {
        RaiseLine(TIOCM_DTR, "DTR");
        RaiseLine(TIOCM_RTS, "RTS");
    }

    void Purge() override {
        if (Connected()) {
            ::tcflush(m_fd, TCIOFLUSH);
        }
    }

    TBlockReply SendBlock(std::span<const std::uint8_t> block) override {
        if (!Connected()) {
            throw PortClosed(m_port, EBADF);
        }
        TTtyDriver driver(m_fd, m_port);
        return SendAndAwaitReply(driver, block, m_kind);
    }

    void Close() noexcept override {
        if (!Connected()) {
            return;
        }
        if (m_lowLatencySet) {
            serial_struct serial{};
            if (::ioctl(m_fd, TIOCGSERIAL, &serial) == 0) {
                serial.flags = m_savedSerialFlags;
                ::ioctl(m_fd, TIOCSSERIAL, &serial);
            }
            m_lowLatencySet = false;
        }
        // Bytes still held now are ones the device did not take (the run failed): dropped, so
        // that the close does not wait for them.
        int queued = 0;
        if (::ioctl(m_fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
            ::tcflush(m_fd, TCOFLUSH);
        }
        ::ioctl(m_fd, TIOCNXCL);         // another holder of the tty may keep it open after us
        CloseWithin(m_fd, kCloseLimit);  // also drops the lock
        m_fd = -1;
    }

private:
    // `exclusive` is set once TIOCEXCL is in force, for the caller to undo when a later step
    // throws.
    void Setup(int fd, bool& exclusive) {
        if (!::isatty(fd)) {
            throw PortStateError(m_port, "это не последовательный порт", ENOTTY);
        }
        if (!LockExclusive(fd)) {
            throw BusyError(m_port, EWOULDBLOCK, fd);
        }
        if (::ioctl(fd, TIOCEXCL) != 0) {
            throw SetupFailure(m_port, ErrnoText(errno), errno);
        }
        exclusive = true;
        termios tio{};
        if (::tcgetattr(fd, &tio) != 0) {
            throw SetupFailure(m_port, ErrnoText(errno), errno);
        }
        ::cfmakeraw(&tio);
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP | PARMRK |
                                              IGNPAR | IGNBRK | BRKINT);
        tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tio.c_cc[VSTART] = 0x11;  // set, but XON/XOFF stays off
        tio.c_cc[VSTOP] = 0x13;
        // With VMIN 0 a tty's read answers 0 bytes when nothing waits, which could not be told
        // apart from a hang-up; with VMIN 1 and O_NONBLOCK an empty buffer gives EAGAIN instead.
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        if (::cfsetispeed(&tio, B115200) != 0 || ::cfsetospeed(&tio, B115200) != 0 ||
            PosixCalls().tcsetattr(fd, TCSANOW, &tio) != 0) {
            throw SetupFailure(m_port, ErrnoText(errno), errno);
        }
        // Opening a tty raises DTR and RTS; the run raises them itself when it is ready.
        int lines = TIOCM_DTR | TIOCM_RTS;
        if (::ioctl(fd, TIOCMBIC, &lines) != 0 && !NoModemLines(errno)) {
            throw SetupFailure(m_port, ErrnoText(errno), errno);
        }
        SetLowLatency(fd);
        m_kind = LineKindOf(fd);
    }

    // USB-serial adapters hold a short reply for up to 16 ms unless asked not to. Drivers that do
    // not know the request (and pseudo-terminals) are left as they are.
    void SetLowLatency(int fd) {
        serial_struct serial{};
        if (::ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY) != 0) {
            return;
        }
        const int saved = serial.flags;
        serial.flags |= ASYNC_LOW_LATENCY;
        if (::ioctl(fd, TIOCSSERIAL, &serial) == 0) {
            m_savedSerialFlags = saved;
            m_lowLatencySet = true;
        }
    }

    void RaiseLine(int line, const char* name) {
        if (!Connected()) {
            throw PortClosed(m_port, EBADF);
        }
        if (::ioctl(m_fd, TIOCMBIS, &line) != 0 && !NoModemLines(errno)) {
            throw LineFailure(m_port, name, ErrnoText(errno), errno);
        }
    }

    int m_fd = -1;
    TLineKind m_kind = TLineKind::Unknown;
    bool m_lowLatencySet = false;
    int m_savedSerialFlags = 0;
};

}  // namespace

std::string DefaultPortName() {
    return "/dev/ttyS0";
}

std::unique_ptr<TSerialLink> MakeLocalPort(const std::string& port) {
    return std::make_unique<PosixComPort>(port);
}

}  // namespace lumara
