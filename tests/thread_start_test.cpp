// lumara-flash's runs on several ports when the system cannot start a port's thread: in-process,
// with the thread start replaced, against lumara-devsim.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "Flash.h"
#include "FlashRig.h"
#include "Interrupt.h"
#include "Metrics.h"
#include "MetricsFile.h"
#include "MetricsText.h"

namespace lumara {
namespace {

using test::TFileKind;
using test::TFlashRig;

// The second port's thread does not start (resources exhausted) while the first port's run is
// under way: the first run stops after its block in flight and closes its port as on Ctrl+C, the
// device holding whole blocks; the second port gets its error line; the third is not opened;
// the summary follows and the exit code is 1.
TEST(FlashThreadTest, ThreadThatDoesNotStartStopsTheOtherRunsAsCtrlCDoes) {
    if (test::TFlashTarget::FromEnvironment().Windows()) {
        GTEST_SKIP() << "the runs of this build, in this process";
    }
    cli::ForgetStopRequest();
    struct TForget {
        ~TForget() { cli::ForgetStopRequest(); }
    } forget;
    TFlashRig rig(test::TFlashTarget::FromEnvironment());
    const std::string file = rig.MakeFile(TFileKind::Good);
    std::vector<std::string> ports;
    for (int k = 0; k < 3; ++k) {
        ports.push_back(rig.AddDevice({"--baud", "2400"}).port);  // 1.3 s for the whole file
    }
    int starts = 0;
    const cli::TStartThread start = [&](std::function<void()> body) {
        if (++starts == 2) {
            // Once the first device holds its first block.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (rig.Received(0).empty() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::move(body));
    };
    const std::string metricsPath = rig.Path("lumara.prom");
    metrics::TMetricsFile metricsFile(
        metricsPath,
        metrics::TMetrics(ports, {}, {"1.1.0", file, ""}, false, std::chrono::system_clock::now()),
        {});
    metricsFile.Start();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = -1;
    {
        cli::TConsole console(false, false, false);
        status = cli::FlashPorts(ports, file, {}, console, {nullptr, &metricsFile, {}}, start);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    rig.StopDevices();
    EXPECT_EQ(status, 1) << out << err;
    EXPECT_EQ(starts, 2);
    // Whole blocks from the start, not all of them: 66, 2, 202, 3 and 32 bytes.
    const std::set<std::size_t> wholeBlocks{66, 68, 270, 273};
    EXPECT_EQ(wholeBlocks.count(rig.Received(0).size()), 1u) << rig.Received(0).size();
    EXPECT_TRUE(rig.Received(1).empty());
    EXPECT_TRUE(rig.Received(2).empty());
    const std::string stopped = "загрузка прервана: поток другого порта не запустился";
    EXPECT_NE(out.find(ports[0] + ": Ошибка: " + stopped), std::string::npos) << out;
    EXPECT_NE(
        err.find(ports[1] + ": Ошибка: не удалось запустить поток порта: " +
                 std::make_error_code(std::errc::resource_unavailable_try_again).message() + "."),
        std::string::npos)
        << err;
    EXPECT_NE(err.find(ports[2] + ": " + stopped + "."), std::string::npos) << err;
    EXPECT_NE(out.find("порт"), std::string::npos) << out;  // the summary's head

    // No operator asked for a stop: every port's run is a failed one, none stopped. Only the
    // first opened its port, and only it is timed.
    const auto samples = test::ParseMetricsText(test::ReadWholeFile(metricsPath));
    for (std::size_t k = 0; k < ports.size(); ++k) {
        for (const char* result : {"failed", "stopped"}) {
            EXPECT_EQ(test::MetricValue(samples, "lumara_runs_total",
                                        {{"port", ports[k]}, {"result", result}}),
                      std::string(result) == "failed" ? 1 : 0)
                << ports[k] << " " << result;
        }
        EXPECT_EQ(
            test::MetricValue(samples, "lumara_run_duration_seconds_count", {{"port", ports[k]}}),
            k == 0 ? 1 : 0)
            << ports[k];
    }
}

}  // namespace
}  // namespace lumara
