// The UTF-8/UTF-16 converters at the Win32 edge.

#include <gtest/gtest.h>

#include <string>

#include "win32_text.h"

namespace lumara {
namespace {

// "порт" in UTF-8 and in UTF-16.
const std::string kUtf8Port = "\xD0\xBF\xD0\xBE\xD1\x80\xD1\x82";
const std::wstring kWidePort = L"\x043F\x043E\x0440\x0442";

TEST(Win32TextTest, ConvertsBothWays) {
    EXPECT_EQ(Utf8FromWide(kWidePort), kUtf8Port);
    EXPECT_EQ(WideFromUtf8(kUtf8Port), kWidePort);
    EXPECT_EQ(Utf8FromWide(L""), "");
    EXPECT_EQ(WideFromUtf8(""), L"");
    // Characters beyond the basic plane travel as a surrogate pair.
    EXPECT_EQ(WideFromUtf8("\xF0\x9F\x94\x8C"), std::wstring(L"\xD83D\xDD0C"));
    EXPECT_EQ(Utf8FromWide(L"\xD83D\xDD0C"), "\xF0\x9F\x94\x8C");
}

TEST(Win32TextTest, TellsUtf8FromTheAnsiCodePage) {
    EXPECT_TRUE(IsUtf8(""));
    EXPECT_TRUE(IsUtf8("fw.hex"));
    EXPECT_TRUE(IsUtf8(kUtf8Port));
    EXPECT_FALSE(IsUtf8("\xEF\xEE\xF0\xF2"));  // "порт" in Windows-1251
    EXPECT_FALSE(IsUtf8("\xD0"));              // a sequence cut short
    // What is not UTF-8 still converts, each bad byte as U+FFFD.
    EXPECT_EQ(WideFromUtf8("a\xEF"), std::wstring(L"a\xFFFD"));
}

// File names for the ...W functions: a path longer than a plain path may be (MAX_PATH) gets the
// prefix that lifts the limit on every Windows; shorter ones and device names stay as they are.
TEST(Win32TextTest, SystemFileNameLiftsTheLimitOnLongPathsOnly) {
    EXPECT_EQ(SystemFileName("C:\\fw\\" + kUtf8Port + ".hex"), L"C:\\fw\\" + kWidePort + L".hex");
    EXPECT_EQ(SystemFileName("NUL"), L"NUL");
    EXPECT_EQ(SystemFileName(""), L"");
    EXPECT_EQ(SystemFileName("\xEF\xEE\xF0\xF2.hex").size(), 8u);  // the ANSI code page's
    const std::string folder = "C:\\" + std::string(300, 'a');
    EXPECT_EQ(SystemFileName(folder + "\\fw.hex"), WideFromUtf8("\\\\?\\" + folder + "\\fw.hex"));
    // Made whole first: the prefix takes no "." or "..".
    EXPECT_EQ(SystemFileName(folder + "\\x\\..\\fw.hex"),
              WideFromUtf8("\\\\?\\" + folder + "\\fw.hex"));
    EXPECT_EQ(SystemFileName("\\\\server\\share\\" + std::string(300, 'b')),
              WideFromUtf8("\\\\?\\UNC\\server\\share\\" + std::string(300, 'b')));
    // Already in the device namespace: as it stands.
    EXPECT_EQ(SystemFileName("\\\\?\\" + folder), WideFromUtf8("\\\\?\\" + folder));
}

}  // namespace
}  // namespace lumara
