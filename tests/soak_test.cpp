// A thousand update runs in one process, success and failure paths in turn: nothing may pile
// up (descriptors, memory), the port must be free after every run, and the firmware file must
// come out of it untouched.

#include <gtest/gtest.h>

#include <filesystem>

#include "DeviceSimulator.h"
#include "Files.h"
#include "Memory.h"
#include "RecordingView.h"
#include "UpdateRun.h"
#include "link/ComPort.h"

namespace lumara {
namespace {

std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// AddressSanitizer keeps freed memory in quarantine, so resident memory grows under it by
// design; its leak checker watches for leaks there instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryIsMeaningful = false;
#else
constexpr bool kResidentMemoryIsMeaningful = true;
#endif

TEST(SoakTest, ThousandRunsLeaveNothingBehind) {
    test::TTempDir dir;
    // Three blocks: 16, 0 and 64 bytes of payload.
    const std::string good = dir.Write("good.hex",
                                       "0010000102030405060708090A0B0C0D0E0F"
                                       "0000"
                                       "0040" +
                                           std::string(128, 'C'));
    const std::string goodContent = test::ReadWholeFile(good);
    const std::string broken = dir.Write("broken.hex", "0003AABB");
    const std::string missing = (dir.Path() / "missing.hex").string();

    devsim::TDeviceSimulator accepting;
    devsim::TReplyScript rejectScript;
    rejectScript.alwaysReject = true;
    devsim::TDeviceSimulator rejecting(rejectScript);
    accepting.Start();
    rejecting.Start();

    auto link = MakeComPort(accepting.PortPath());
    test::TRecordingView view;
    std::size_t descriptorsAfterTen = 0;
    long residentAfterTen = 0;
    int loaded = 0;
    for (int run = 0; run < 1000; ++run) {
        const int path = run % 4;
        link->SetPort(path == 1 ? rejecting.PortPath() : accepting.PortPath());
        view.fileName = path == 2 ? broken : path == 3 ? missing : good;
        view.log.clear();
        const TRunResult result = RunUpdate(*link, view, trust::TTrustedKeys{});
        ASSERT_EQ(result.status, path == 0 ? TRunStatus::Loaded : TRunStatus::Failed)
            << "run " << run << ": " << result.error;
        loaded += result.Loaded();
        ASSERT_FALSE(link->Connected());
        if (run % 100 == 0) {
            // The port is free again: a second link takes it at once.
            auto other = MakeComPort(link->Port());
            ASSERT_NO_THROW(other->Open()) << "run " << run;
        }
        if (run == 9) {
            descriptorsAfterTen = OpenDescriptors();
            residentAfterTen = test::ResidentKiB();
        }
    }
    accepting.Stop();
    rejecting.Stop();

    EXPECT_EQ(loaded, 250);
    EXPECT_EQ(OpenDescriptors(), descriptorsAfterTen);
    if (kResidentMemoryIsMeaningful) {
        EXPECT_LE(test::ResidentKiB() - residentAfterTen, 1024) << "resident memory grew";
    }
    EXPECT_EQ(test::ReadWholeFile(good), goodContent);
    EXPECT_EQ(accepting.Stats().accepted, 250u * 3u);
}

}  // namespace
}  // namespace lumara
