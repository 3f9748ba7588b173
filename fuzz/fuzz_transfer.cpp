// The block transfer against a scripted device whose replies come from the fuzzer: every send is
// a whole block from its length field, a block moves on only after 0x11, at most 12 sends, and
// the upload ends exactly as the replies say.

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "FakeLink.h"
#include "RecordingView.h"
#include "Upload.h"
#include "link/BlockTransfer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // The first byte gives the number of blocks, the next ones their lengths, the rest replies
    // (0xFE stands for silence).
    const std::size_t blocks = 1 + data[0] % 6;
    if (size < 1 + blocks)
        return 0;
    lumara::TFirmwareImage image;
    std::vector<std::size_t> ends;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t length = data[1 + b] % 40;
        image.bytes.push_back(0);
        image.bytes.push_back(static_cast<std::uint8_t>(length));
        for (std::size_t k = 0; k < length; ++k) {
            image.bytes.push_back(static_cast<std::uint8_t>(b * 31 + k));
        }
        ends.push_back(image.bytes.size());
    }
    lumara::test::TFakeLink link;
    link.connected = true;
    for (std::size_t k = 1 + blocks; k < size; ++k) {
        link.replies.push_back(data[k] == 0xFE ? std::nullopt
                                               : std::optional<std::uint8_t>(data[k]));
    }
    const auto replies = link.replies;
    lumara::test::TRecordingView view;

    std::string error;
    try {
        lumara::UploadImage(link, image, view);
    } catch (const lumara::Exception& e) {
        error = e.Message();
    }

    // What a device answering with `replies` must have seen.
    std::size_t reply = 0;
    std::size_t block = 0;
    std::size_t send = 0;
    std::string expectedError;
    std::vector<std::uint64_t> progress;
    while (block < blocks && expectedError.empty()) {
        const std::size_t start = block == 0 ? 0 : ends[block - 1];
        for (int sends = 1;; ++sends) {
            if (send >= link.sends.size())
                std::abort();
            const auto& sent = link.sends[send++];
            if (sent != std::vector<std::uint8_t>(image.bytes.begin() + start,
                                                  image.bytes.begin() + ends[block])) {
                std::abort();
            }
            const auto answer =
                reply < replies.size() ? replies[reply++] : std::optional<std::uint8_t>(0x11);
            if (!answer) {
                expectedError = "нет ответа от устройства";
                break;
            }
            if (*answer == 0x11) {
                progress.push_back(ends[block]);
                ++block;
                break;
            }
            if (sends == 12) {
                expectedError = lumara::ECrcError(*answer).Message();
                break;
            }
        }
    }
    if (send != link.sends.size())
        std::abort();
    if (error != expectedError)
        std::abort();
    if (view.progressSteps != progress)
        std::abort();
    return 0;
}
