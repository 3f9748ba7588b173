// Opening the firmware file on Windows: no sharing while it is held, the Win32 error texts,
// names in UTF-8 and in the ANSI code page.

#include "win32_api.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Files.h"
#include "Firmware.h"
#include "FirmwareImage.h"
#include "win32_long_path.h"

namespace lumara {
namespace {

// Another program's handle on the file.
class OtherHolder {
public:
    // The access and share modes go to Windows unchanged, so a test picks both sides of the
    // sharing check. OPEN_EXISTING makes a missing file a failed open instead of creating it.
    OtherHolder(const std::string& path, DWORD access, DWORD share)
        : m_handle(::CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr)),
          m_error(::GetLastError()) {}
    // Leaving the scope gives the file back, so the scope of a holder decides how long it stands
    // in the way.
    ~OtherHolder() {
        if (Held()) {
            ::CloseHandle(m_handle);
        }
    }
    // A copy would close the same handle a second time.
    OtherHolder(const OtherHolder&) = delete;
    OtherHolder& operator=(const OtherHolder&) = delete;
    bool Held() const { return m_handle != INVALID_HANDLE_VALUE; }
    // Means something only when Held() is false: a successful open need not reset the thread's
    // last error.
    DWORD Error() const { return m_error; }

private:
    // Declared before m_error on purpose: members are initialised in this order, so the open runs
    // first and the error code is read straight after it.
    HANDLE m_handle;
    DWORD m_error;
};

// Returns 0 when the file opened, else the system's code. The opened image is dropped at once, so
// nothing is held afterwards. An exception that is not an EOSError passes through and fails the
// test.
int OpenErrorCode(const std::string& path) {
    try {
        OpenImageFile(path);
    } catch (const EOSError& e) {
        // rfind with position 0 tries the start of the text and nowhere else: 0 means the message
        // begins with this head. For code 2 that is "Win32 Error.  Code: 2." and a line feed.
        EXPECT_EQ(e.Message().rfind("Win32 Error.  Code: " + std::to_string(e.Code()) + ".\n", 0),
                  0u)
            << e.Message();
        return e.Code();
    }
    return 0;
}

TEST(Win32OpenImageFileTest, MissingFileFolderAndPath) {
    test::TTempDir dir;
    // Here the folder exists and just the last part is missing; below, the folder itself is
    // missing, which Windows reports with a different code.
    EXPECT_EQ(OpenErrorCode((dir.Path() / "absent.hex").string()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenErrorCode((dir.Path() / "absent" / "fw.hex").string()), ERROR_PATH_NOT_FOUND);
    // A folder cannot be opened as a file at all.
    EXPECT_NE(OpenErrorCode(dir.Path().string()), 0);
    // The code for an empty name is left open; what counts is that it is refused.
    EXPECT_NE(OpenErrorCode(""), 0);
}

struct HolderCase {
    const char* name;
    DWORD access;
    DWORD share;
};

// GoogleTest prints the parameter through this in its reports, instead of dumping the bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const HolderCase& c) {
    return os << c.name;
}

class Win32HeldFileTest : public ::testing::TestWithParam<HolderCase> {};

TEST_P(Win32HeldFileTest, FileAnotherProgramHasOpenIsRefused) {
    test::TTempDir dir;
    const auto path = dir.Write("fw.hex", "0000");
    OtherHolder other(path, GetParam().access, GetParam().share);
    ASSERT_TRUE(other.Held()) << other.Error();
    // Windows checks sharing both ways. A reader that shares reading and writing would let the
    // loader in, so there the refusal comes from the loader's own wish to share nothing. The
    // reader with share mode 0 refuses by itself.
    EXPECT_EQ(OpenErrorCode(path), ERROR_SHARING_VIOLATION);
}

// The last argument builds the test names, which may hold only letters, digits and underscores and
// must differ within the suite.
INSTANTIATE_TEST_SUITE_P(Holders, Win32HeldFileTest,
                         ::testing::Values(HolderCase{"ReaderSharingNothing", GENERIC_READ, 0},
                                           HolderCase{"ReaderSharingReadAndWrite", GENERIC_READ,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE},
                                           HolderCase{"Writer", GENERIC_WRITE, FILE_SHARE_READ}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Win32OpenImageFileTest, NobodyElseCanOpenTheFileUntilItIsRead) {
    test::TTempDir dir;
    const auto path = dir.Write("fw.hex", "0003AABBCC");
    TOpenedImage opened = OpenImageFile(path);
    {
        // This reader allows others everything, so a refusal can only come from the handle that
        // `opened` holds.
        OtherHolder reader(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
        EXPECT_FALSE(reader.Held()) << "the loader shares the file";
        EXPECT_EQ(reader.Error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    ReadImageFile(opened, [](std::string_view) {});
    EXPECT_EQ(test::Plain(opened.image->bytes), test::Bytes("0003AABBCC"));
    // Share mode 0 succeeds only if no other handle reads or writes the file. `opened` is still
    // alive here, so it is ReadImageFile that gave the file back, not the end of a scope.
    OtherHolder after(path, GENERIC_READ, 0);
    EXPECT_TRUE(after.Held()) << "the file stays held after reading: " << after.Error();
}

// Writes a file under a UTF-16 name in the folder and returns its whole path.
std::wstring WriteWide(const test::TTempDir& dir, const std::wstring& name,
                       const std::string& content) {
    // The plain path is what the caller gets, even for a long one: the prefix below serves this
    // function's own call, and coping with the length is left to the code under test.
    const std::wstring path = dir.Path().wstring() + L"\\" + name;
    // MAX_PATH counts the closing NUL, so a plain path has at most 259 characters; from 260 on it
    // needs the prefix.
    const std::wstring wide = path.size() < MAX_PATH ? path : L"\\\\?\\" + path;
    const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    // EXPECT, not ASSERT: an ASSERT returns without a value, which a function returning a path
    // does not allow.
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    ::CloseHandle(file);
    return path;
}

// Converts in two passes, one for the size and one for the bytes. An empty result says that the
// code page lacks a character of the text.
std::string Encode(UINT codePage, const std::wstring& text) {
    BOOL lossy = FALSE;
    // For CP_UTF8 the last argument must be null or the call fails; `lossy` then stays FALSE. The
    // length -1 takes the text up to its NUL and counts that NUL in the size.
    const int size = ::WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr,
                                           codePage == CP_UTF8 ? nullptr : &lossy);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(codePage, 0, text.c_str(), -1, out.data(), size, nullptr,
                          codePage == CP_UTF8 ? nullptr : &lossy);
    out.resize(out.size() - 1);  // the NUL
    return lossy ? std::string() : out;
}

TEST(Win32OpenImageFileTest, CyrillicNameInUtf8) {
    test::TTempDir dir;
    // Created through the wide function, so the name on disk is exact whatever the ANSI code page
    // is.
    const std::wstring path =
        WriteWide(dir, L"\x043F\x0440\x043E\x0448\x0438\x0432\x043A\x0430.hex", "0001FF");
    TOpenedImage opened = OpenImageFile(Encode(CP_UTF8, path));
    ReadImageFile(opened, [](std::string_view) {});
    EXPECT_EQ(test::Plain(opened.image->bytes), test::Bytes("0001FF"));
}

TEST(Win32OpenImageFileTest, NameInTheAnsiCodePageAsTheCommandLineGivesIt) {
    if (::GetACP() == CP_UTF8) {
        GTEST_SKIP() << "the ANSI code page is UTF-8: command-line names are UTF-8 too";
    }
    test::TTempDir dir;
    // A letter of the ANSI code page whose byte there is not UTF-8 on its own.
    for (const std::wstring letter : {L"\x00E9", L"\x0436", L"\x03B1"}) {
        // The letters are Latin, Cyrillic and Greek; the first one that the code page can hold is
        // used for the test.
        const std::string ansi = Encode(CP_ACP, letter);
        if (ansi.empty()) {
            continue;
        }
        const std::wstring path = WriteWide(dir, L"fw-" + letter + L".hex", "0000");
        // In code page 1252 the name is "fw-", the byte E9 and ".hex". E9 opens a three-byte UTF-8
        // sequence, but a full stop follows, so the name cannot be taken for UTF-8.
        TOpenedImage opened = OpenImageFile(Encode(CP_ACP, path));
        // The count is that of the characters in "0000", known from the open alone, before any
        // ReadImageFile.
        EXPECT_EQ(opened.charCount, 4u);
        return;
    }
    GTEST_SKIP() << "no test letter in code page " << ::GetACP();
}

// --- Devices named as the firmware file --------------------------------------------------------

struct DeviceNameCase {
    const char* name;
    const char* given;  // as the operator types it
    const char* kind;   // what the error calls it
};

std::ostream& operator<<(std::ostream& os, const DeviceNameCase& c) {
    return os << c.name;
}

class Win32DeviceNameTest : public ::testing::TestWithParam<DeviceNameCase> {};

TEST_P(Win32DeviceNameTest, RefusedAsNotAFile) {
    const DeviceNameCase& c = GetParam();
    try {
        OpenImageFile(c.given);
        FAIL() << c.given << " was opened as a file";
    } catch (const ENotAFile& e) {
        // The name comes back as it was typed, with its blanks, colon or extension, not reduced to
        // the device's own name.
        EXPECT_EQ(e.Message(), std::string(c.given) + " — не файл, а " + c.kind);
    }
}

// Reserved names such as NUL or COM1 are called character devices, with or without a namespace
// prefix. What is reached only through a prefix, such as COM10, a volume or a pipe, is called just
// a device.
INSTANTIATE_TEST_SUITE_P(
    Names, Win32DeviceNameTest,
    ::testing::Values(
        DeviceNameCase{"Nul", "NUL", "символьное устройство"},
        DeviceNameCase{"NulInLowerCase", "nul", "символьное устройство"},
        DeviceNameCase{"NulWithAnExtension", "nul.hex", "символьное устройство"},
        DeviceNameCase{"NulWithAColon", "NUL:", "символьное устройство"},
        DeviceNameCase{"NulWithBlanksBeforeTheExtension", "NUL  .hex", "символьное устройство"},
        DeviceNameCase{"NulInAFolder", "C:\\Windows\\NUL", "символьное устройство"},
        DeviceNameCase{"NulAfterADrive", "C:NUL", "символьное устройство"},
        DeviceNameCase{"Console", "CON", "символьное устройство"},
        DeviceNameCase{"ConsoleInput", "CONIN$", "символьное устройство"},
        DeviceNameCase{"Printer", "PRN", "символьное устройство"},
        DeviceNameCase{"Aux", "aux.txt", "символьное устройство"},
        DeviceNameCase{"SerialPort", "COM1", "символьное устройство"},
        DeviceNameCase{"SerialPortInAFolder", "C:/firmware/com9.hex", "символьное устройство"},
        DeviceNameCase{"SerialPortWithASuperscript", "COM\u00B9", "символьное устройство"},
        DeviceNameCase{"ParallelPort", "LPT1", "символьное устройство"},
        DeviceNameCase{"NulInTheDeviceNamespace", "\\\\.\\NUL", "символьное устройство"},
        DeviceNameCase{"SerialPortInTheDeviceNamespace", "\\\\.\\COM10", "устройство"},
        DeviceNameCase{"Volume", "\\\\.\\C:", "устройство"},
        DeviceNameCase{"Pipe", "\\\\.\\pipe\\lumara", "устройство"},
        DeviceNameCase{"DeviceObject", "\\\\?\\GLOBALROOT\\Device\\Null", "устройство"},
        DeviceNameCase{"NulInTheNtNamespace", "\\??\\NUL", "символьное устройство"},
        DeviceNameCase{"SerialPortInTheNtNamespace", "\\??\\COM12", "устройство"}),
    [](const auto& row) { return std::string(row.param.name); });

// Names that only look like a device's are files like any other.
TEST(Win32OpenImageFileTest, NamesLikeADevicesAreFiles) {
    test::TTempDir dir;
    // Each name misses a reserved one narrowly: a letter too many, a second digit, no digit at
    // all, or the reserved word standing as the extension.
    for (const char* name : {"NULL.hex", "console.hex", "COM10.hex", "LPT.hex", "fw.nul", "xNUL"}) {
        const auto path = dir.Write(name, "0001AA");
        TOpenedImage opened = OpenImageFile(path);
        EXPECT_EQ(opened.charCount, 6u) << name;
    }
    // And a file through the device namespace is a file on its drive.
    const auto path = dir.Write("fw.hex", "0000");
    // The same prefix leads to a device in the DeviceObject case above, so the prefix alone must
    // not decide.
    TOpenedImage opened = OpenImageFile("\\\\?\\" + path);
    EXPECT_EQ(opened.charCount, 4u);
}

// Wine gives this machine's own devices a drive: a name that passes the name check and leads to
// a device all the same, refused once it is open.
TEST(Win32OpenImageFileTest, OpenedDeviceIsRefusedAfterTheOpen) {
    // Wine's ntdll exports this function and that of Windows does not. The library is loaded in
    // every process, so asking for its handle is enough.
    if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr) {
        GTEST_SKIP() << "needs wine's drive Z: onto /dev/null";
    }
    try {
        // The last part is "null" with two l's, not the reserved NUL, so the name alone gives no
        // reason to refuse it.
        OpenImageFile("Z:\\dev\\null");
        FAIL() << "Z:\\dev\\null was opened as a file";
    } catch (const ENotAFile& e) {
        EXPECT_EQ(e.Message(), "Z:\\dev\\null — не файл, а символьное устройство");
    }
}

// A path longer than the system's plain paths (MAX_PATH, 260 characters), as the file dialog
// gives it.
TEST(Win32OpenImageFileTest, PathLongerThanMaxPath) {
    test::TTempDir dir;
    const std::wstring folder = test::DeepFolder(dir, 300);
    const std::wstring path = WriteWide(
        dir, folder.substr(dir.Path().wstring().size() + 1) + L"\\\x0444\x0430\x0439\x043B.hex",
        "0002ABCD");
    ASSERT_GT(path.size(), static_cast<std::size_t>(MAX_PATH));
    TOpenedImage opened = OpenImageFile(Encode(CP_UTF8, path));
    ReadImageFile(opened, [](std::string_view) {});
    EXPECT_EQ(test::Plain(opened.image->bytes), test::Bytes("0002ABCD"));
}

// A file of 8 GiB on the 32-bit program: its image of 4 GiB cannot be held at all, which the run
// says as such before anything is allocated (a size_t of 32 bits would wrap round to an image of
// nothing). The file is sparse: it takes no room on the disk.
TEST(Win32OpenImageFileTest, FileTooLargeForTheProgramIsRefusedAsSuch) {
    if (sizeof(std::size_t) > 4) {
        GTEST_SKIP() << "a 64-bit program holds the image of 8 GiB (ImageSizeTest)";
    }
    test::TTempDir dir;
    const std::string path = dir.Write("large.hex", "0000");
    {
        // Through the system itself: the C++ library of a 32-bit build sizes files with 32 bits.
        const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LARGE_INTEGER size{};
        size.QuadPart = std::int64_t{8} << 30;
        const bool sized =
            ::SetFilePointerEx(file, size, nullptr, FILE_BEGIN) != 0 && ::SetEndOfFile(file) != 0;
        ::CloseHandle(file);
        ASSERT_TRUE(sized) << "the file could not be made 8 GiB long";
    }
    try {
        OpenImageFile(path);
        ADD_FAILURE() << "the file of 8 GiB was opened";
    } catch (const EImageTooLarge& e) {
        EXPECT_NE(e.Message().find("файл слишком велик"), std::string::npos) << e.Message();
    }
}

}  // namespace
}  // namespace lumara
