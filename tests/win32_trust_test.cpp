// Where the Win32 programs look for the keys installed beside them, and a program whose own file
// name cannot be had: its keys cannot be taken, and the check stays on.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Trust.h"
#include "TrustFiles.h"
#include "win32_os_error.h"

namespace lumara::trust {
namespace {

// The program's file name as GetModuleFileNameW gives it for `name`: cut short to the buffer.
TModuleFileName Named(const std::wstring& name) {
    return [name](wchar_t* path, DWORD size) {
        const std::size_t copied = std::min<std::size_t>(name.size(), size);
        name.copy(path, copied);
        if (copied < size) {
            path[copied] = L'\0';
            return static_cast<DWORD>(copied);
        }
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    };
}

TEST(KeyFolderTest, BesideTheProgramWhateverTheLengthOfItsName) {
    EXPECT_EQ(KeyFolderBesideProgram(Named(L"C:\\Program Files\\LUMARA\\lumara-update.exe")),
              "C:\\Program Files\\LUMARA\\trusted-keys");
    // Longer than MAX_PATH: read again into a larger buffer.
    const std::wstring deep = L"\\\\?\\C:\\" + std::wstring(300, L'd') + L"\\lumara-flash.exe";
    EXPECT_EQ(KeyFolderBesideProgram(Named(deep)),
              "\\\\?\\C:\\" + std::string(300, 'd') + "\\trusted-keys");
}

TEST(KeyFolderTest, AProgramWhoseNameCannotBeHadHasItsKeysRefusedNotSkipped) {
    const TModuleFileName failing = [](wchar_t*, DWORD) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return DWORD{0};
    };
    try {
        KeyFolderBesideProgram(failing);
        FAIL() << "no folder for a program without a name";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), Win32ErrorText(ERROR_NOT_ENOUGH_MEMORY));
    }
    const TTrustedKeys trusted =
        LoadInstalledKeys({}, [&] { return KeyFolderBesideProgram(failing); });
    EXPECT_EQ(trusted.problems, std::vector<std::string>{"папка доверенных ключей не найдена: " +
                                                         Win32ErrorText(ERROR_NOT_ENOUGH_MEMORY)});
    EXPECT_TRUE(trusted.Required());
}

}  // namespace
}  // namespace lumara::trust
