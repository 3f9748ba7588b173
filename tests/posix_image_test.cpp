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
#include <string>
#include <vector>

#include "Files.h"
#include "FirmwareImage.h"
#include "Pty.h"
#include "Restored.h"
#include "posix_calls.h"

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

// --- A file that cannot be read to its end ------------------------------------------------------

// Fails every read with EIO once a first has been made: a USB stick pulled out.
ssize_t ReadThenFail(int fd, void* bytes, std::size_t size) {
    static int reads = 0;
    if (size == 0) {
        reads = 0;  // the test's own call: start again
        return 0;
    }
    if (++reads > 1) {
        errno = EIO;
        return -1;
    }
    return ::read(fd, bytes, size);
}

enum class TCut {
    AfterMeasuring,  // the file cut to 1 000 bytes between its measuring and its reading
    WhileRead,       // cut to 1 000 bytes once its first piece has been read
    ReadFails,       // every read after the first fails (EIO)
};

struct ShortFileCase {
    const char* name;
    TCut cut;
    std::string reason;  // after "ошибка чтения файла PATH: "; "{read}" stands for the bytes read
};

std::ostream& operator<<(std::ostream& os, const ShortFileCase& c) {
    return os << c.name;
}

class ShortFileTest : public ::testing::TestWithParam<ShortFileCase> {};

// A file that ends before the length measured, or whose reading fails, ends the reading at once:
// one short-read line, then the read error naming the file and why. (Before, one line was written
// for every pair missing, a million of them for a 2 MB file, and the file was then refused for
// bad characters where the pairs were missing.)
TEST_P(ShortFileTest, EndsTheReadingWithOneLineAndTheReadError) {
    const ShortFileCase& c = GetParam();
    test::TTempDir dir;
    std::string text;
    for (std::size_t k = 0; k < 1'000'000; ++k) {
        text += "0F";
    }
    const std::string path = dir.Write("fw.hex", text);
    test::TRestored calls(PosixCalls());
    if (c.cut == TCut::ReadFails) {
        ReadThenFail(-1, nullptr, 0);
        PosixCalls().read = ReadThenFail;
    }
    TOpenedImage opened = OpenImageFile(path);
    ASSERT_EQ(opened.charCount, text.size());
    if (c.cut == TCut::AfterMeasuring) {
        std::filesystem::resize_file(path, 1000);
    }
    std::vector<std::string> lines;
    std::string seen;
    int ends = 0;
    try {
        ReadImageFile(
            opened, [&](std::string_view line) { lines.emplace_back(line); },
            [&](std::span<const char> bytes) {
                if (c.cut == TCut::WhileRead && seen.empty()) {
                    std::filesystem::resize_file(path, 1000);
                }
                seen.append(bytes.data(), bytes.size());
                ends += bytes.empty() ? 1 : 0;
            });
        ADD_FAILURE() << "read to its end";
    } catch (const EImageRead& e) {
        std::string reason = c.reason;
        const auto at = reason.find("{read}");
        if (at != std::string::npos) {
            reason.replace(at, 6, std::to_string(seen.size()));
        }
        EXPECT_EQ(e.Message(), "ошибка чтения файла " + path + ": " + reason);
    }
    EXPECT_EQ(lines, std::vector<std::string>{std::string(kShortReadLine)});
    // What was read went to the observer, and the reading's end was said.
    EXPECT_TRUE(text.compare(0, seen.size(), seen) == 0);
    EXPECT_LT(seen.size(), text.size());
    EXPECT_EQ(ends, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, ShortFileTest,
    ::testing::Values(ShortFileCase{"CutAfterItWasMeasured", TCut::AfterMeasuring,
                                    "файл закончился после 1000 байт из 2000000"},
                      ShortFileCase{"CutWhileRead", TCut::WhileRead,
                                    "файл закончился после {read} байт из 2000000"},
                      ShortFileCase{"ReadFails", TCut::ReadFails, "Input/output error"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace lumara
