// Opening the firmware file on POSIX: the system's error texts and the flock convention.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Files.h"
#include "FirmwareImage.h"
#include "Pty.h"

namespace lumara {
namespace {

// --- Files that cannot be opened ----------------------------------------------------------------

TEST(OpenImageFileTest, MissingFileRaisesTheSystemError) {
    test::TTempDir dir;
    try {
        OpenImageFile((dir.Path() / "absent.hex").string());
        FAIL() << "opened a missing file";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Code(), ENOENT);
        EXPECT_EQ(e.Message(), "System Error.  Code: 2.\nNo such file or directory");
    }
}

TEST(OpenImageFileTest, EmptyNameAndFolderAreRefused) {
    test::TTempDir dir;
    EXPECT_THROW(OpenImageFile(""), EOSError);
    try {
        OpenImageFile(dir.Path().string());
        FAIL() << "opened a folder";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Code(), EISDIR);
    }
}

TEST(OpenImageFileTest, FileHeldByAnotherHolderIsRefusedAndHeldWhileOpen) {
    test::TTempDir dir;
    const auto path = dir.Write("fw.hex", "0000");
    {
        const int other = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        try {
            OpenImageFile(path);
            FAIL() << "opened a file another holder has";
        } catch (const EOSError& e) {
            EXPECT_EQ(e.Code(), EWOULDBLOCK);
            EXPECT_NE(e.Message().find("System Error.  Code: "), std::string::npos);
        }
        ::close(other);
    }
    TOpenedImage opened = OpenImageFile(path);
    const int probe = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(probe, 0);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0) << "the loader does not hold the file";
    ReadImageFile(opened, [](std::string_view) {});
    EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0) << "the file stays held after reading";
    ::close(probe);
}

// --- Names that lead to something other than a file ---------------------------------------------

struct NotAFileCase {
    const char* name;
    std::string message;  // after the name; empty: refused by the system's error `code`
    int code;
    bool opened;  // whether the thing behind the name may be opened at all
};

std::ostream& operator<<(std::ostream& os, const NotAFileCase& c) {
    return os << c.name;
}

class NotAFileTest : public ::testing::TestWithParam<NotAFileCase> {};

// A device is refused before it is opened (opening a tty raises its DTR); a FIFO is opened and
// then refused by the system, as it cannot be measured.
TEST_P(NotAFileTest, RefusedWithoutOpeningADevice) {
    const NotAFileCase& c = GetParam();
    test::TTempDir dir;
    const test::TPty pty;
    const std::string& tty = pty.Slave();
    const std::string name = c.name;
    std::string path = (dir.Path() / "fw.hex").string();
    int socketFd = -1;
    if (name == "Terminal") {
        path = tty;
    } else if (name == "LinkToATerminal") {
        std::filesystem::create_symlink(tty, path);
    } else if (name == "Socket") {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    } else if (name == "Fifo") {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    // Every open of what the name leads to shows as an IN_OPEN event.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);

    try {
        OpenImageFile(path);
        ADD_FAILURE() << "opened " << path;
    } catch (const ENotAFile& e) {
        EXPECT_EQ(e.Message(), path + c.message);
    } catch (const EOSError& e) {
        EXPECT_TRUE(c.message.empty()) << e.Message();
        EXPECT_EQ(e.Code(), c.code) << e.Message();
    }
    alignas(inotify_event) char events[4096];
    const bool opened = ::read(watch, events, sizeof events) > 0;
    EXPECT_EQ(opened, c.opened);
    ::close(watch);
    if (socketFd >= 0) {
        ::close(socketFd);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotAFileTest,
    ::testing::Values(NotAFileCase{"Terminal", " — не файл, а символьное устройство", 0, false},
                      NotAFileCase{"LinkToATerminal", " — не файл, а символьное устройство", 0,
                                   false},
                      NotAFileCase{"Socket", " — не файл, а сокет", 0, false},
                      NotAFileCase{"Fifo", "", ESPIPE, true}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace lumara
