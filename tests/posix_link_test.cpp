#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "Files.h"
#include "Firmware.h"
#include "Pty.h"
#include "Restored.h"
#include "link/BlockTransfer.h"
#include "link/ComPort.h"
#include "link/ports/posix_port_list.h"
#include "posix_calls.h"

namespace lumara {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using test::TPty;

class PosixLinkTest : public ::testing::Test {
protected:
    // Declared before link: its slave path is needed to make the link, and members are destroyed
    // in reverse, so the link goes before the terminal it uses.
    TPty pty;
    std::unique_ptr<TSerialLink> link = MakeComPort(pty.Slave());

    termios Settings() const {
        // Zeroed, so a failed tcgetattr yields empty settings rather than stack garbage.
        termios tio{};
        // On a pty the master answers with the slave's settings.
        EXPECT_EQ(::tcgetattr(pty.Master(), &tio), 0);
        return tio;
    }
};

TEST_F(PosixLinkTest, OpenSetsRaw115200EightNoneOneWithoutFlowControl) {
    // Same order as an update run: synchronous mode, open, then DTR and RTS.
    link->SetSynchronous();
    link->Open();
    ASSERT_TRUE(link->Connected());
    const termios tio = Settings();
    EXPECT_EQ(::cfgetospeed(&tio), B115200);
    EXPECT_EQ(::cfgetispeed(&tio), B115200);
    // CSIZE covers several bits, so the whole field is compared; testing for a set bit alone would
    // let CS6 or CS7 through.
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    // Each of these would alter or swallow input. With IXON the terminal would keep 0x11 for
    // itself as XON, and 0x11 is a reply byte the tests here rely on; ICRNL would turn 0x0D into
    // 0x0A.
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ISTRIP | INPCK | PARMRK | IGNPAR | ICRNL |
                             IGNCR | INLCR | IGNBRK | BRKINT),
              0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    // The XON and XOFF characters are set even though the flags that would use them are off.
    EXPECT_EQ(tio.c_cc[VSTART], 0x11);
    EXPECT_EQ(tio.c_cc[VSTOP], 0x13);
    EXPECT_NO_THROW(link->RaiseDtrRts());  // a pty has no modem lines: nothing to raise
}

// Every byte value goes out as it is, and comes back as the reply as it is.
TEST_F(PosixLinkTest, EveryByteValuePassesUnchangedBothWays) {
    link->Open();
    std::vector<std::uint8_t> all(256);
    for (int b = 0; b < 256; ++b) {
        all[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b);
    }
    for (int b = 0; b < 256; ++b) {
        ASSERT_TRUE(pty.Send({static_cast<std::uint8_t>(b)}));
        ASSERT_EQ(link->SendBlock(all).Byte(), static_cast<std::uint8_t>(b));
        ASSERT_EQ(pty.Receive(all.size()), all) << b;
    }
}

TEST_F(PosixLinkTest, PurgeDropsAStaleByte) {
    link->Open();
    ASSERT_TRUE(pty.Send({0x55}));
    std::this_thread::sleep_for(50ms);
    link->Purge();
    ASSERT_TRUE(pty.Send({0x11}));
    const std::uint8_t block[] = {0x00, 0x00};
    EXPECT_EQ(link->SendBlock(block).Byte(), 0x11);
}

// A pseudo-terminal holds nothing back: the device has the block as soon as it is written, and
// its silence is given up 1100 ms later.
TEST_F(PosixLinkTest, SilentDeviceIsGivenUpAfterAboutElevenHundredMilliseconds) {
    link->Open();
    const std::uint8_t block[] = {0x00, 0x01, 0x5A};
    const auto start = Clock::now();
    EXPECT_EQ(link->SendBlock(block).Byte(), std::nullopt);
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 1090ms);
    EXPECT_LT(elapsed, 3000ms);
    EXPECT_EQ(pty.Receive(), (std::vector<std::uint8_t>{0x00, 0x01, 0x5A}));
}

TEST_F(PosixLinkTest, ReplyJustBeforeTheTimeOutIsTaken) {
    link->Open();
    const std::uint8_t block[] = {0x00, 0x01, 0x5A};
    std::thread device([&] {
        pty.Receive(50ms);
        std::this_thread::sleep_for(1000ms);
        pty.Send({0x11});
    });
    EXPECT_EQ(link->SendBlock(block).Byte(), 0x11);
    device.join();
}

// A device that takes no more of a block (its firmware hangs) while the driver still holds some:
// a 65 537-byte block to a device that reads nothing fills the pseudo-terminal, and the block
// ends as a missing reply about 1100 ms later, not after the minutes the block's write time-out
// of 100 ms a byte would allow.
TEST_F(PosixLinkTest, DeviceThatStopsReadingEndsTheBlockWithinItsStallLimit) {
    link->Open();
    const std::vector<std::uint8_t> block(65537, 0x5A);
    const auto start = Clock::now();
    EXPECT_EQ(link->SendBlock(block).Byte(), std::nullopt);
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 1090ms);
    EXPECT_LT(elapsed, 3000ms);
    // Closing does not wait for the bytes the device will never take.
    const auto closing = Clock::now();
    link->Close();
    EXPECT_LT(Clock::now() - closing, 500ms);
}

TEST_F(PosixLinkTest, HangUpIsAPortErrorNotATimeOut) {
    link->Open();
    std::thread device([&] {
        std::this_thread::sleep_for(100ms);
        // Closing the master hangs up the slave while SendBlock is waiting for its reply.
        pty.CloseMaster();
    });
    const std::uint8_t block[] = {0x00, 0x00};
    const auto start = Clock::now();
    EXPECT_THROW(link->SendBlock(block), EComPortExt);
    // The bound is below the 1100 ms reply limit, so a hang-up noticed only when that limit runs
    // out would fail here.
    EXPECT_LT(Clock::now() - start, 1000ms);
    device.join();
}

TEST_F(PosixLinkTest, SecondOpenOfAHeldPortIsRefusedUntilItIsClosed) {
    link->Open();
    auto other = MakeComPort(pty.Slave());
    try {
        other->Open();
        FAIL() << "a held port opened twice";
    } catch (const EComPortExt& e) {
        // The message has to name the port and say that it is busy, so that it differs from a
        // missing port.
        EXPECT_NE(e.Message().find(pty.Slave()), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find("занят"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(other->Connected());
    link->Close();
    // The refused link object stays usable: the same one opens once the holder has let go.
    EXPECT_NO_THROW(other->Open());
}

TEST_F(PosixLinkTest, OpeningAnOpenLinkReappliesNothing) {
    link->Open();
    termios changed = Settings();
    ::cfsetospeed(&changed, B9600);
    ::cfsetispeed(&changed, B9600);
    // Changes the speed behind the link's back, as a marker: if the second Open applied the
    // settings again, 115200 would return.
    ASSERT_EQ(::tcsetattr(pty.Master(), TCSANOW, &changed), 0);
    link->Open();
    const termios after = Settings();
    EXPECT_EQ(::cfgetospeed(&after), B9600);
}

TEST_F(PosixLinkTest, ClosedLinkSendsNothingAndFailsAtOnce) {
    const std::uint8_t block[] = {0x00, 0x00};
    // An exception, not an empty reply, since an empty reply stands for a device that stayed
    // silent.
    EXPECT_THROW(link->SendBlock(block), EComPortExt);
    link->Close();  // closing a closed link does nothing
    EXPECT_FALSE(link->Connected());
}

TEST_F(PosixLinkTest, ChangingThePortOfAnOpenLinkReopensItThere) {
    TPty second;
    link->Open();
    link->SetPort(second.Slave());
    EXPECT_TRUE(link->Connected());
    EXPECT_EQ(link->Port(), second.Slave());
    ASSERT_TRUE(second.Send({0x11}));
    const std::uint8_t block[] = {0x00, 0x01, 0x42};
    EXPECT_EQ(link->SendBlock(block).Byte(), 0x11);
    EXPECT_EQ(second.Receive(), (std::vector<std::uint8_t>{0x00, 0x01, 0x42}));
    EXPECT_TRUE(pty.Receive(50ms).empty());
}

// One port that cannot be opened and the text its error must hold besides the port's name.
struct BadPortCase {
    // Becomes the end of the test's name, so it must be unique in the suite and made of letters,
    // digits or underscores.
    const char* name;
    // The port's name; none: a regular file made for the case.
    std::optional<std::string> port;
    std::string messagePart;
};

// GoogleTest prints the parameter through this; without it a failure would show the struct as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const BadPortCase& c) {
    return os << c.name;
}

class BadPortTest : public ::testing::TestWithParam<BadPortCase> {};

TEST_P(BadPortTest, OpenFailsWithAPortErrorNamingThePort) {
    test::TTempDir dir;
    // The argument of value_or is evaluated in every case, so the file is always written but used
    // only where the case has no port.
    const std::string port = GetParam().port.value_or(dir.Write("not-a-tty", "x"));
    auto link = MakeComPort(port);
    try {
        link->Open();
        FAIL() << "opened " << port;
    } catch (const EComPortExt& e) {
        EXPECT_NE(e.Message().find(port), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find(GetParam().messagePart), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(link->Connected());
}

// The missing names fail at opening, the bare one showing that the message keeps the name as it
// was given. The regular file can be opened and is refused for not being a terminal, hence the
// different text.
INSTANTIATE_TEST_SUITE_P(
    Ports, BadPortTest,
    ::testing::Values(BadPortCase{"Missing", "/dev/lumara-no-such-port", "Не удалось открыть"},
                      BadPortCase{"BareMissingName", "lumara-no-such-port", "Не удалось открыть"},
                      BadPortCase{"NotATerminal", std::nullopt, "не последовательный порт"}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Failures a pseudo-terminal and a local file system never produce ------------------------

int g_injectedErrno = 0;

// Has the parameters of flock. A free function carries no state, so the error comes through the
// global.
int FailingCall(int, int) {
    errno = g_injectedErrno;
    return -1;
}

int FailingTcsetattr(int, int, const termios*) {
    errno = g_injectedErrno;
    return -1;
}

ssize_t FailingWrite(int, const void*, std::size_t) {
    errno = g_injectedErrno;
    return -1;
}

// A write the driver refuses (a USB adapter pulled out, a driver's own failure): the block's end
// names the system's error after the missing reply, not a bare "нет ответа".
TEST_F(PosixLinkTest, RefusedWriteIsNamedWithTheMissingReply) {
    link->Open();
    const std::uint8_t block[] = {0x00, 0x01, 0x5A};
    {
        test::TRestored calls(PosixCalls());
        g_injectedErrno = EIO;
        PosixCalls().write = FailingWrite;
        const TBlockReply reply = link->SendBlock(block);
        EXPECT_EQ(reply.Byte(), std::nullopt);
        EXPECT_EQ(reply.writeError, ErrnoText(EIO));
        try {
            TransferBlock(*link, block);
            ADD_FAILURE() << "a block whose write failed was taken";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), std::string(kNoReplyError) +
                                       " (ошибка записи в порт: " + ErrnoText(EIO) + ")");
        }
    }
    EXPECT_TRUE(pty.Receive().empty()) << "nothing was written";
}

// What poll answers while the reply is waited for, and what a read then says: a driver's POLLERR
// is what the read after it says; the system's own text is kept in the message.
struct PollCase {
    const char* name;
    short revents;
    int readErrno;                      // what the read after it fails with; 0: it brings 0x11
    std::optional<std::uint8_t> reply;  // the block's reply, where there is one
    bool gone;                          // otherwise a read error naming the system's text
    int code;
};

std::ostream& operator<<(std::ostream& os, const PollCase& c) {
    return os << c.name;
}

short g_injectedRevents = 0;
std::vector<int> g_pollTimeouts;

int ReplyWaitPoll(pollfd* fds, nfds_t count, int timeoutMs) {
    if ((fds[0].events & POLLIN) == 0) {
        return ::poll(fds, count, timeoutMs);
    }
    fds[0].revents = g_injectedRevents;
    return 1;
}

ssize_t InjectedRead(int, void* bytes, std::size_t) {
    if (g_injectedErrno != 0) {
        errno = g_injectedErrno;
        return -1;
    }
    *static_cast<std::uint8_t*>(bytes) = 0x11;
    return 1;
}

int RecordingPoll(pollfd* fds, nfds_t count, int timeoutMs) {
    g_pollTimeouts.push_back(timeoutMs);
    return ::poll(fds, count, timeoutMs);
}

class PollAnswerTest : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollAnswerTest, WhatTheDriverSaysIsTheBlocksEnd) {
    const PollCase& c = GetParam();
    TPty pty;
    auto link = MakeComPort(pty.Slave());
    link->Open();
    const std::uint8_t block[] = {0x00, 0x01, 0x5A};
    test::TRestored calls(PosixCalls());
    g_injectedRevents = c.revents;
    g_injectedErrno = c.readErrno;
    PosixCalls().poll = ReplyWaitPoll;
    PosixCalls().read = InjectedRead;
    if (c.reply) {
        EXPECT_EQ(link->SendBlock(block).Byte(), c.reply);
        return;
    }
    try {
        link->SendBlock(block);
        ADD_FAILURE() << "the block ended without a port error";
    } catch (const EComPortExt& e) {
        const std::string port = pty.Slave();
        EXPECT_EQ(e.Message(), c.gone
                                   ? "Порт " + port + ": устройство отключено"
                                   : "Ошибка чтения из порта " + port + ": " + ErrnoText(c.code));
        EXPECT_EQ(e.Code(), c.code);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PollAnswerTest,
    ::testing::Values(PollCase{"InvalidDescriptor", POLLNVAL, 0, std::nullopt, false, EBADF},
                      PollCase{"HungUp", POLLHUP, 0, std::nullopt, true, EIO},
                      PollCase{"ErrorReadAsProtocolError", POLLERR, EPROTO, std::nullopt, false,
                               EPROTO},
                      PollCase{"ErrorReadAsGone", POLLERR, EIO, std::nullopt, true, EIO},
                      PollCase{"ErrorWithAByteAfterAll", POLLERR, 0, 0x11, false, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// A wait whose end is less than a millisecond away waits that millisecond: it does not turn into
// a spin of polls that return at once. A device that takes nothing keeps the link looking at its
// driver every 20 ms for over a second.
TEST_F(PosixLinkTest, WaitsDoNotSpinInTheirLastMillisecond) {
    link->Open();
    const std::vector<std::uint8_t> block(65537, 0x5A);
    test::TRestored calls(PosixCalls());
    g_pollTimeouts.clear();
    PosixCalls().poll = RecordingPoll;
    EXPECT_EQ(link->SendBlock(block).Byte(), std::nullopt);
    const auto atOnce = std::ranges::count(g_pollTimeouts, 0);
    EXPECT_GT(g_pollTimeouts.size(), 20u) << "the driver was not looked at while full";
    // At most one where the thread was held up past a look's time.
    EXPECT_LE(atOnce, 1) << atOnce << " of " << g_pollTimeouts.size() << " polls returned at once";
}

// One errno from flock and whether it counts as a lock held elsewhere.
struct LockCase {
    const char* name;
    int error;     // what flock answers
    bool refused;  // the file and the port are refused as held by another
};

std::ostream& operator<<(std::ostream& os, const LockCase& c) {
    return os << c.name;
}

class LockFailureTest : public ::testing::TestWithParam<LockCase> {};

// Only a lock held by another refuses; where the file system cannot lock, the run goes on.
TEST_P(LockFailureTest, OnlyALockHeldByAnotherRefusesTheFileAndThePort) {
    const LockCase& c = GetParam();
    test::TTempDir dir;
    const auto file = dir.Write("fw.hex", "0001AB");
    test::TPty pty;
    auto link = MakeComPort(pty.Slave());
    test::TRestored calls(PosixCalls());
    g_injectedErrno = c.error;
    PosixCalls().flock = FailingCall;

    if (c.refused) {
        try {
            OpenImageFile(file);
            ADD_FAILURE() << "a file held by another was opened";
        } catch (const EOSError& e) {
            EXPECT_EQ(e.Code(), EWOULDBLOCK);
        }
        try {
            link->Open();
            ADD_FAILURE() << "a port held by another was opened";
        } catch (const EComPortExt& e) {
            EXPECT_NE(e.Message().find("занят"), std::string::npos) << e.Message();
        }
        EXPECT_FALSE(link->Connected());
    } else {
        TOpenedImage opened = OpenImageFile(file);
        ReadImageFile(opened, [](std::string_view) {});
        EXPECT_EQ(test::Plain(opened.image->bytes), test::Bytes("0001AB"));
        EXPECT_NO_THROW(link->Open());
        EXPECT_TRUE(link->Connected());
    }
}

// EWOULDBLOCK is how flock reports a lock someone else holds when asked not to wait. The other
// three mean the lock could not be taken at all, which is no sign of another user.
INSTANTIATE_TEST_SUITE_P(Errors, LockFailureTest,
                         ::testing::Values(LockCase{"NfsReadOnlyDescriptor", EBADF, false},
                                           LockCase{"NoLocksOnThisFileSystem", ENOLCK, false},
                                           LockCase{"LocksNotSupported", EOPNOTSUPP, false},
                                           LockCase{"HeldByAnother", EWOULDBLOCK, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// While another holder keeps the tty open, exclusive use set by a failed open would outlive it.
TEST_F(PosixLinkTest, ExclusiveUseLastsWhileOpenAndNotPastAFailedOpen) {
    const int holder = ::open(pty.Slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    const auto exclusive = [&] {
        int value = -1;
        EXPECT_EQ(::ioctl(holder, TIOCGEXCL, &value), 0);
        return value;
    };
    link->Open();
    EXPECT_EQ(exclusive(), 1);
    auto other = MakeComPort(pty.Slave());
    EXPECT_THROW(other->Open(), EComPortExt);
    EXPECT_EQ(exclusive(), 1) << "a refused open undid the holder's exclusive use";
    link->Close();
    EXPECT_EQ(exclusive(), 0);

    {
        test::TRestored calls(PosixCalls());
        g_injectedErrno = EIO;
        PosixCalls().tcsetattr = FailingTcsetattr;
        try {
            link->Open();
            ADD_FAILURE() << "opened with its settings refused";
        } catch (const EComPortExt& e) {
            EXPECT_EQ(e.Message().rfind("Не удалось настроить порт " + pty.Slave(), 0), 0u)
                << e.Message();
        }
    }
    EXPECT_FALSE(link->Connected());
    EXPECT_EQ(exclusive(), 0) << "a failed open left the port exclusive";
    ::close(holder);
}

// --- The port list
// --------------------------------------------------------------------------------

TEST(PortListTest, RealDevicesAndVirtualPortsOnly) {
    namespace fs = std::filesystem;
    test::TTempDir root;
    const fs::path sys = root.Path() / "sys";
    const fs::path dev = root.Path() / "dev";
    // Builds one sysfs entry. The device directory marks real hardware, and a null type leaves the
    // type file out, as for the USB ports below.
    auto tty = [&](const std::string& name, bool device, const char* type) {
        fs::create_directories(sys / name);
        if (device) {
            fs::create_directories(sys / name / "device");
        }
        if (type != nullptr) {
            std::ofstream(sys / name / "type") << type << "\n";
        }
    };
    tty("ttyS0", true, "4");  // a UART that answers
    tty("ttyS1", true, "0");  // a serial-core port with nothing behind it
    tty("ttyUSB0", true, nullptr);
    tty("ttyACM0", true, nullptr);
    tty("tty1", false, nullptr);    // a virtual console
    tty("ttyUSB1", true, nullptr);  // a port of the host that a container's /dev does not have
    tty("ttyS2", true, "4");
    fs::create_directories(dev / "pts");
    // ttyUSB1 and ttyS2 get no node here, so both must be missing from the result although sysfs
    // knows them.
    for (const char* node : {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM0", "tty1"}) {
        std::ofstream(dev / node);
    }
    std::ofstream(dev / "pts" / "3");
    // An absolute and a relative link to the same terminal; both have to resolve.
    fs::create_symlink(dev / "pts" / "3", dev / "ttyV0");
    fs::create_symlink("pts/3", dev / "ttyV1");
    // Nothing creates pts/9, so this link leads nowhere.
    fs::create_symlink(dev / "pts" / "9", dev / "ttyDangling");
    fs::create_symlink(dev / "pts" / "ptmx", dev / "ptmx");
    fs::create_symlink("/proc/self/fd/0", dev / "stdin");
    std::ofstream(dev / "ttyPlain");

    auto ports = FindSerialPorts(sys, dev);
    // Sorting first makes the comparison independent of the order in which directories are read.
    SortPortNames(ports);
    std::vector<std::string> expected;
    // ttyS1 drops out for type 0 and tty1 for having no device. The two links are listed under
    // their own names, not as pts/3.
    for (const char* name : {"ttyACM0", "ttyS0", "ttyUSB0", "ttyV0", "ttyV1"}) {
        expected.push_back((dev / name).string());
    }
    EXPECT_EQ(ports, expected);
}

TEST(PortListTest, UsbAdapterIsDescribedFromSysfsAndSerialById) {
    namespace fs = std::filesystem;
    test::TTempDir root;
    const fs::path sys = root.Path() / "sys";
    const fs::path dev = root.Path() / "dev";
    const fs::path usb = root.Path() / "devices" / "usb1" / "1-1";
    const fs::path port = usb / "1-1:1.0" / "ttyUSB0";
    fs::create_directories(port);
    fs::create_directories(root.Path() / "drivers" / "ftdi_sio");
    fs::create_symlink(root.Path() / "drivers" / "ftdi_sio", port / "driver");
    const auto put = [&](const char* name, const char* value) {
        std::ofstream(usb / name) << value << "\n";
    };
    put("idVendor", "0403");
    put("idProduct", "6001");
    put("manufacturer", "FTDI");
    put("product", "FT232R USB UART");
    put("serial", "A10KZ3");
    fs::create_directories(sys / "ttyUSB0");
    fs::create_symlink(port, sys / "ttyUSB0" / "device");
    fs::create_directories(dev / "serial" / "by-id");
    std::ofstream(dev / "ttyUSB0");
    fs::create_symlink("../../ttyUSB0", dev / "serial" / "by-id" / "usb-FTDI_FT232R_A10KZ3-if00");

    EXPECT_EQ(DescribePort(sys, dev, (dev / "ttyUSB0").string()),
              "ftdi_sio, FTDI FT232R USB UART (0403:6001), serial A10KZ3, " +
                  (dev / "serial" / "by-id" / "usb-FTDI_FT232R_A10KZ3-if00").string());
    // A port the system says nothing of: no description.
    std::ofstream(dev / "ttyS9");
    EXPECT_EQ(DescribePort(sys, dev, (dev / "ttyS9").string()), "");

    // The same adapter as a report records it, named by its node or by a link to it; the product
    // string is one a device need not have.
    const TAdapterInfo adapter{"0403", "6001", "FTDI", "FT232R USB UART", "A10KZ3"};
    EXPECT_EQ(DescribeAdapter(sys, (dev / "ttyUSB0").string()), adapter);
    EXPECT_EQ(
        DescribeAdapter(sys, (dev / "serial" / "by-id" / "usb-FTDI_FT232R_A10KZ3-if00").string()),
        adapter);
    fs::remove(usb / "product");
    EXPECT_EQ(DescribeAdapter(sys, (dev / "ttyUSB0").string()),
              (TAdapterInfo{"0403", "6001", "FTDI", std::nullopt, "A10KZ3"}));
    // An on-board UART, a pseudo-terminal, a port that does not exist: nothing at all.
    fs::create_directories(sys / "ttyS9" / "device");
    EXPECT_EQ(DescribeAdapter(sys, (dev / "ttyS9").string()), TAdapterInfo{});
    std::ofstream(dev / "pts-3");
    fs::create_symlink(dev / "pts-3", dev / "ttyV0");
    EXPECT_EQ(DescribeAdapter(sys, (dev / "ttyV0").string()), TAdapterInfo{});
    EXPECT_EQ(DescribeAdapter(sys, (dev / "ttyUSB7").string()), TAdapterInfo{});
}

TEST(PortListTest, UnreadableListIsAPortError) {
    // An unreadable directory must not look like a machine without ports, which would give an
    // empty list.
    EXPECT_THROW(FindSerialPorts("/nonexistent/sys/class/tty", "/dev"), EComPortExt);
}

TEST(PortListTest, SortedAsTextWithoutRegardToCase) {
    std::vector<std::string> names{
        "COM2",          "com10",        "COM1",           "/dev/ttyUSBSIM0",
        "/dev/ttySIM10", "/dev/ttySIM2", "/dev/ttyacmsim0"};
    SortPortNames(names);
    // Digits compare as characters, so SIM10 precedes SIM2 and com10 falls between COM1 and COM2.
    // With case respected, ttySIM10 would come before ttyacmsim0, as capitals sort first.
    EXPECT_EQ(names, (std::vector<std::string>{"/dev/ttyacmsim0", "/dev/ttySIM10", "/dev/ttySIM2",
                                               "/dev/ttyUSBSIM0", "COM1", "com10", "COM2"}));
}

// --- The device a port name leads to -------------------------------------------------------------

struct TPortDeviceCase {
    const char* name;
    const char* first;  // "{dir}" is the test's folder
    const char* second;
    bool same;

    friend void PrintTo(const TPortDeviceCase& c, std::ostream* out) { *out << c.name; }
};

class PortDeviceTest : public ::testing::TestWithParam<TPortDeviceCase> {};

// In a folder of the test's own: two nodes (files standing for them), a /dev/serial/by-id-like
// link to the first, a relative link to that link, a link to the second, and a dangling link.
TEST_P(PortDeviceTest, NamesOfOneNodeAreOneDevice) {
    const TPortDeviceCase& c = GetParam();
    test::TTempDir dir;
    dir.Write("ttyUSB0", "");
    dir.Write("ttyUSB1", "");
    std::filesystem::create_symlink(dir.File("ttyUSB0"), dir.File("usb-FTDI_A10K-if00"));
    std::filesystem::create_symlink("usb-FTDI_A10K-if00", dir.File("chain"));
    std::filesystem::create_symlink(dir.File("ttyUSB1"), dir.File("usb-FTDI_B20K-if00"));
    std::filesystem::create_symlink(dir.File("gone"), dir.File("dangling"));
    const auto in = [&](std::string name) {
        if (const auto at = name.find("{dir}"); at != std::string::npos) {
            name.replace(at, 5, dir.Path().string());
        }
        return name;
    };
    const std::string first = PortDevice(in(c.first));
    const std::string second = PortDevice(in(c.second));
    EXPECT_EQ(first == second, c.same) << first << " / " << second;
}

INSTANTIATE_TEST_SUITE_P(
    Names, PortDeviceTest,
    ::testing::Values(
        TPortDeviceCase{"LinkAndItsTarget", "{dir}/usb-FTDI_A10K-if00", "{dir}/ttyUSB0", true},
        TPortDeviceCase{"LinkToALinkAndTheTarget", "{dir}/chain", "{dir}/ttyUSB0", true},
        TPortDeviceCase{"DotsInThePath", "{dir}/./x/../ttyUSB0", "{dir}/ttyUSB0", true},
        TPortDeviceCase{"BareNameAndItsPathUnderDev", "lumara-no-such-tty",
                        "/dev/lumara-no-such-tty", true},
        TPortDeviceCase{"TwoNodes", "{dir}/ttyUSB1", "{dir}/ttyUSB0", false},
        TPortDeviceCase{"LinksToTwoNodes", "{dir}/usb-FTDI_B20K-if00", "{dir}/usb-FTDI_A10K-if00",
                        false},
        TPortDeviceCase{"DanglingLinkAndAnother", "{dir}/dangling", "{dir}/chain", false}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace lumara
