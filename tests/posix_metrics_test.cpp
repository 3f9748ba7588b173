// The metrics file replaced whole on Linux: what a service's settings and a write under way do
// to it.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "Files.h"
#include "Metrics.h"
#include "MetricsFile.h"
#include "MetricsText.h"
#include "Restored.h"
#include "posix_calls.h"

namespace lumara {
namespace {

metrics::TMetrics OnePort() {
    return metrics::TMetrics({"COM5"}, {}, {"1.1.0", "/srv/fw.hex", ""}, true,
                             std::chrono::system_clock::now());
}

// A service started with UMask=0077: the exporter, a user of its own, can still read the file.
TEST(PosixMetricsFileTest, FileIsReadableByAllWhateverTheUmask) {
    test::TTempDir dir;
    const std::string path = dir.File("lumara.prom");
    const mode_t before = ::umask(077);
    metrics::ReplaceFileText(path, "a 1\n");
    ::umask(before);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

// A write that is held up in the middle (a slow disk, or on Windows a reader holding the file)
// does not hold up the station's loop: its WriteStates returns at once, leaving the states for
// its next call.
std::atomic<bool> g_writing{false};
std::atomic<bool> g_release{false};

ssize_t HeldWrite(int fd, const void* bytes, std::size_t size) {
    g_writing = true;
    while (!g_release) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ::write(fd, bytes, size);
}

TEST(PosixMetricsFileTest, StatesWaitWhileAWriteIsUnderWay) {
    test::TTempDir dir;
    const std::string path = dir.File("lumara.prom");
    metrics::TMetricsFile file(path, OnePort(), {});
    file.Start();
    const auto settling = [&] {
        return test::MetricValue(test::ParseMetricsText(test::ReadWholeFile(path)),
                                 "lumara_port_state", {{"port", "COM5"}, {"state", "settling"}});
    };
    test::TRestored calls(PosixCalls());
    g_writing = false;
    g_release = false;
    PosixCalls().write = HeldWrite;
    std::thread run([&] { file.Write(); });
    while (!g_writing) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    file.SetState("COM5", metrics::TPortState::Settling);
    // Bounded only so that a loop held up fails rather than hangs.
    auto loop = std::async(std::launch::async, [&] { file.WriteStates(); });
    const bool returned = loop.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    g_release = true;
    run.join();
    loop.wait();
    EXPECT_TRUE(returned) << "the loop waited for the write";
    file.WriteStates();
    EXPECT_EQ(settling(), 1) << "the states skipped were not written later";
}

}  // namespace
}  // namespace lumara
