// The Win32 system error: "Win32 Error.  Code: N." LF and the system's text, trimmed.

#include "win32_api.h"

#include <gtest/gtest.h>

#include <string>

#include "Exception.h"
#include "win32_os_error.h"

namespace lumara {
namespace {

// The system's own text for `code`, untrimmed, in UTF-8.
std::string RawSystemText(DWORD code) {
    wchar_t buffer[1024] = {};
    // No arguments are passed for the %1 marks in some texts, so they must be left as they are.
    // Language 0 lets the system choose.
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                         0, buffer, 1024, nullptr);
    char out[4096] = {};
    // At most 1024 UTF-16 units of 3 bytes each make 3072, so the buffer is large enough. With an
    // explicit length no NUL is written or counted.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), out,
                                           sizeof(out), nullptr, nullptr);
    return std::string(out, static_cast<std::size_t>(size > 0 ? size : 0));
}

bool IsTrimmed(char c) {
    return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '.';
}

class Win32ErrorTextTest : public ::testing::TestWithParam<DWORD> {};

// Works in any system language: the result must be the start of the raw text, end in no trimmed
// character, and leave only trimmed ones behind. "Access is denied." with its line break gives
// "Access is denied".
TEST_P(Win32ErrorTextTest, IsTheSystemsTextWithoutTrailingBlanksBreaksAndStops) {
    const DWORD code = GetParam();
    const std::string raw = RawSystemText(code);
    ASSERT_FALSE(raw.empty()) << "the system has no text for " << code;
    const std::string text = Win32ErrorText(code);
    // Must stop here when empty, as back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_FALSE(IsTrimmed(text.back())) << text;
    // Also guards the substr below, which throws if the text is longer than the raw one.
    ASSERT_EQ(raw.compare(0, text.size(), text), 0) << "not the system's text: " << text;
    for (char c : raw.substr(text.size())) {
        EXPECT_TRUE(IsTrimmed(c)) << "cut off more than the trailing blanks: " << raw;
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, Win32ErrorTextTest,
                         ::testing::Values(ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
                                           ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
                                           ERROR_NOT_SUPPORTED, ERROR_INVALID_FUNCTION));

TEST(RaiseOSErrorTest, CarriesTheCodeAndTheSystemsText) {
    try {
        RaiseOSError(ERROR_SHARING_VIOLATION);
        FAIL() << "returned";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Code(), 32);
        // The text is the trimmed one, so the message ends without a full stop.
        EXPECT_EQ(e.Message(), "Win32 Error.  Code: 32.\n" + Win32ErrorText(32));
    }
}

// Code 0 gets a sentence of its own, without the head line and without the system's text for
// success.
TEST(RaiseOSErrorTest, NoCodeSaysThatAFunctionFailed) {
    try {
        RaiseOSError(0);
        FAIL() << "returned";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Code(), 0);
        EXPECT_EQ(e.Message(), "A Win32 API function failed");
    }
}

TEST(RaiseOSErrorTest, LastErrorIsTheThreadsLastError) {
    ::SetLastError(ERROR_PATH_NOT_FOUND);
    // Nothing may call the system between setting the error and raising it, or another code could
    // take its place.
    try {
        RaiseLastOSError();
        FAIL() << "returned";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Code(), 3);
        EXPECT_EQ(e.Message().rfind("Win32 Error.  Code: 3.\n", 0), 0u) << e.Message();
    }
}

TEST(RaiseOSErrorTest, CodeWithoutTextKeepsTheHeadLine) {
    // An application-defined code (bit 29): the system has no text for it.
    const int code = 0x20001234;
    try {
        RaiseOSError(code);
        FAIL() << "returned";
    } catch (const EOSError& e) {
        // The line feed stays although no text follows: "Win32 Error.  Code: 536875572." and a
        // line break.
        EXPECT_EQ(e.Message(), "Win32 Error.  Code: " + std::to_string(code) + ".\n");
    }
}

}  // namespace
}  // namespace lumara
