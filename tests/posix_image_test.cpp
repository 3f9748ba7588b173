// Opening the firmware file on POSIX: the system's error texts and the flock convention.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "Files.h"
#include "FirmwareImage.h"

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

}  // namespace
}  // namespace lumara
