// The firmware file read and checked once for several runs, with what a report says of it: its
// SHA-256 as it is read, its blocks, its signature's verdict.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "Flash.h"
#include "Interrupt.h"
#include "Sha256.h"
#include "Terminal.h"
#include "UpdateRun.h"

namespace lumara::cli {

TLoadedFirmware LoadFirmware(const std::string& file, const trust::TTrustedKeys& trusted,
                             TConsole& console) {
    TLoadedFirmware loaded;
    loaded.facts.path = AbsoluteFilePath(file);
    // The file's bytes are hashed as the loader reads them.
    std::optional<TSha256> hash;
    std::uint64_t read = 0;
    bool readWhole = false;
    std::optional<trust::TSignatureVerdict> signedBy;
    try {
        hash.emplace();
        loaded.firmware = LoadCheckedFirmware(
            file, [&](std::string_view line) { console.Line(std::string(line)); }, trusted,
            [&](std::span<const char> bytes) {
                if (!bytes.empty()) {
                    if (StdoutReaderGone()) {
                        RequestStop(kStopClosedOutput);
                    }
                    ThrowIfStopRequested();
                }
                hash->Update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
                read += bytes.size();
            },
            &signedBy);
    } catch (const trust::ESignature& error) {
        loaded.error = error.Message();
        loaded.end = metrics::TRunEnd::SignatureRefused;
        loaded.facts.signature = trust::RefusalName(error.Reason());
        loaded.facts.signer = error.KeyId();
        // A signature that does not match is found once the whole file has been read.
        readWhole = error.Reason() == trust::TRefusal::Mismatch;
        console.Line(std::string(kErrorLine) + loaded.error);
    } catch (const std::exception& error) {
        loaded.error = ErrorMessage(error);
        // Only a broken chain is found after the whole file has been read.
        readWhole = dynamic_cast<const EImageStructure*>(&error) != nullptr;
        if (dynamic_cast<const EInterrupted*>(&error) != nullptr) {
            loaded.exitCode = StopRequested();
            loaded.end = metrics::TRunEnd::Stopped;
        }
        console.Line(std::string(kErrorLine) + loaded.error);
    }
    TFileFacts& facts = loaded.facts;
    if (signedBy) {
        // Good, whatever was found of the file after it.
        facts.signature = "valid";
        facts.signer = signedBy->keyId;
        facts.trustedComment = signedBy->trustedComment;
    } else if (trusted.Required() && facts.signature == "unchecked") {
        // Keys are trusted, and the file was refused before its signature could be judged.
        facts.signature = "unknown";
    }
    if (loaded.firmware) {
        facts.chars = loaded.firmware->charCount;
        facts.bytes = loaded.firmware->image->Size();
        std::uint64_t blocks = 0;
        for ([[maybe_unused]] const TBlock& block : Blocks(*loaded.firmware->image)) {
            ++blocks;
        }
        facts.blocks = blocks;
    } else if (readWhole) {
        // Read whole and refused: its bytes are known.
        facts.chars = read;
        facts.bytes = read / 2;
    }
    if (hash && (loaded.firmware || readWhole)) {
        try {
            facts.sha256 = HexDigest(hash->Finish());
        } catch (const std::exception& error) {
            console.Error(ErrorMessage(error));
        }
    }
    return loaded;
}

}  // namespace lumara::cli
