// serial-info PORT...: for each port, one line of what its driver says about it (TIOCGSERIAL):
//   PORT flags=0x2000 low_latency=1 closing_wait=3000 close_delay=50 type=4 xmit_fifo_size=16
// closing_wait and close_delay in hundredths of a second as the driver gives them (65535: none).
// A port that cannot be opened or asked gives "PORT error=TEXT" and the exit status 1.
// Runs in the drivers lane's guest, on the guest's own emulated ports.

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    int status = 0;
    for (int k = 1; k < argc; ++k) {
        const char* port = argv[k];
        const int fd = ::open(port, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        serial_struct serial{};
        if (fd < 0 || ::ioctl(fd, TIOCGSERIAL, &serial) != 0) {
            std::printf("%s error=%s\n", port, std::strerror(errno));
            status = 1;
        } else {
            std::printf(
                "%s flags=0x%x low_latency=%d closing_wait=%u close_delay=%u type=%d "
                "xmit_fifo_size=%d\n",
                port, static_cast<unsigned>(serial.flags),
                (serial.flags & ASYNC_LOW_LATENCY) != 0 ? 1 : 0, serial.closing_wait,
                serial.close_delay, serial.type, serial.xmit_fifo_size);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return status;
}
