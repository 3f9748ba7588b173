#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "ComPort.h"
#include "ComPortBase.h"
#include "posix_calls.h"
#include "posix_port_error.h"

namespace lumara {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Round up so that a wait never ends a fraction of a millisecond early.
    return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

// A pseudo-terminal or a device without modem lines answers these; the lines are then absent.
bool NoModemLines(int error) {
    return error == ENOTTY || error == EINVAL;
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

    std::size_t Write(std::span<const std::uint8_t> bytes) override {
        if (!Connected()) {
            return 0;
        }
        const auto deadline = Clock::now() + TotalTimeout(bytes.size());
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::write(m_fd, bytes.data() + done, bytes.size() - done);
            if (put > 0) {
                done += static_cast<std::size_t>(put);
                continue;
            }
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0 && errno != EAGAIN) {
                break;  // a failed write shows only as a missing or wrong reply
            }
            pollfd pfd{m_fd, POLLOUT, 0};
            const int wait = RemainingMs(deadline);
            if (wait == 0) {
                break;
            }
            const int ready = ::poll(&pfd, 1, wait);
            if (ready < 0 && errno != EINTR) {
                break;
            }
            if (ready > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                break;
            }
        }
        return done;
    }

    // TIOCOUTQ answers from the driver's counters at once. tcdrain is not used: it has no time
    // limit (a CDC-ACM device that stops taking data holds it forever), and on a UART it polls
    // the transmitter in sleeps of whole jiffies.
    std::size_t QueuedBytes() override {
        int queued = 0;
        if (!Connected() || ::ioctl(m_fd, TIOCOUTQ, &queued) != 0 || queued < 0) {
            return 0;
        }
        return static_cast<std::size_t>(queued);
    }

    std::size_t ReadByte(std::uint8_t& byte, std::chrono::milliseconds timeout) override {
        byte = 0xFF;
        if (!Connected()) {
            throw PortClosed(m_port, EBADF);
        }
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            // Wait first: the reply is hardly ever there yet when the block has just gone out.
            pollfd pfd{m_fd, POLLIN, 0};
            const int ready = ::poll(&pfd, 1, RemainingMs(deadline));
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw ReadError(m_port, errno);
            }
            if (ready == 0) {
                return 0;  // nothing within the time-out
            }
            if ((pfd.revents & POLLIN) == 0) {
                throw DeviceGone(m_port, EIO);  // POLLHUP, POLLERR or POLLNVAL without data
            }
            std::uint8_t got = 0;
            const ssize_t n = ::read(m_fd, &got, 1);
            if (n == 1) {
                byte = got;
                return 1;
            }
            if (n == 0) {
                throw DeviceGone(m_port, EIO);
            }
            if (errno != EINTR && errno != EAGAIN) {
                throw ReadError(m_port, errno);
            }
        }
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
        ::ioctl(m_fd, TIOCNXCL);  // another holder of the tty may keep it open after us
        ::close(m_fd);            // also drops the lock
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
    bool m_lowLatencySet = false;
    int m_savedSerialFlags = 0;
};

}  // namespace

std::string DefaultPortName() {
    return "/dev/ttyS0";
}

std::unique_ptr<TSerialLink> MakeComPort(const std::string& port) {
    return std::make_unique<PosixComPort>(port);
}

}  // namespace lumara
