// The errors of a connection to a device server not made, the same on every platform: a table of
// the kinds each platform's sockets turn their codes into, and the message and code each gives.

#include <gtest/gtest.h>

#include "link/net/ConnectFailure.h"

namespace lumara {
namespace {

using namespace std::chrono_literals;

struct TConnectCase {
    const char* name;
    TConnectFailure kind;
    const char* systemText;
    const char* message;  // the whole message
    friend void PrintTo(const TConnectCase& c, std::ostream* out) { *out << c.name; }
};

class ConnectFailureTest : public ::testing::TestWithParam<TConnectCase> {};

TEST_P(ConnectFailureTest, KindGivesItsMessageWithTheSystemsCode) {
    const TConnectCase& c = GetParam();
    const EComPortExt error = ConnectFailure("rfc2217://bench-box:2217", "bench-box:2217",
                                             {c.kind, 111, c.systemText}, 4200ms);
    EXPECT_EQ(error.Message(), c.message);
    EXPECT_EQ(error.Code(), 111);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ConnectFailureTest,
    ::testing::Values(
        TConnectCase{"NoSuchHost", TConnectFailure::NoSuchHost, "Name or service not known",
                     "Не удалось открыть порт rfc2217://bench-box:2217: узел bench-box не найден "
                     "(Name or service not known)"},
        TConnectCase{"Refused", TConnectFailure::Refused, "Connection refused",
                     "Не удалось открыть порт rfc2217://bench-box:2217: сервер bench-box:2217 "
                     "отклонил соединение (Connection refused)"},
        TConnectCase{"Unreachable", TConnectFailure::Unreachable, "No route to host",
                     "Не удалось открыть порт rfc2217://bench-box:2217: сервер bench-box:2217 "
                     "недоступен (No route to host)"},
        // The limit, rounded up to whole seconds, says more than the system's text.
        TConnectCase{"TimedOut", TConnectFailure::TimedOut, "Connection timed out",
                     "Не удалось открыть порт rfc2217://bench-box:2217: сервер bench-box:2217 "
                     "не ответил (за 5 с)"},
        TConnectCase{"Other", TConnectFailure::Other, "Too many open files",
                     "Не удалось открыть порт rfc2217://bench-box:2217: соединение с сервером "
                     "bench-box:2217 не установлено (Too many open files)"},
        TConnectCase{"OtherWithoutText", TConnectFailure::Other, "",
                     "Не удалось открыть порт rfc2217://bench-box:2217: соединение с сервером "
                     "bench-box:2217 не установлено"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ConnectFailureTest, LookupPastItsLimitNamesTheHostAndTheLimit) {
    const EComPortExt error = LookupTimedOut("tcp://[fe80::1]:4001", "[fe80::1]:4001", 5000ms, 110);
    EXPECT_EQ(error.Message(),
              "Не удалось открыть порт tcp://[fe80::1]:4001: узел [fe80::1] не найден (имя не "
              "нашлось за 5 с)");
    EXPECT_EQ(error.Code(), 110);
}

}  // namespace
}  // namespace lumara
