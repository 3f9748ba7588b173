/*
 * Converts between bytes and hexadecimal text, and builds chains of blocks, each a two-byte
 * big-endian payload length followed by the payload. ChainImage and WriteChainFile each start a
 * fresh TChainWriter, so the same lengths give the same bytes in memory and on disk. ChainEnds
 * works from the lengths alone and must count the same header size as the writer.
 */
#include "Firmware.h"

#include <fstream>
#include <stdexcept>

namespace lumara::test {
namespace {

// Blocks of ChainImage one at a time, with their payloads from one pseudo-random sequence.
class TChainWriter {
public:
    // Appends to `out` without clearing it. A length of 200 gives the header 00 C8; one above
    // 65535 would not fit those two bytes.
    void Block(std::size_t payloadLength, std::vector<std::uint8_t>& out) {
        if (payloadLength > 0xFFFF) {
            throw std::invalid_argument("a block's payload holds at most 65535 bytes");
        }
        out.push_back(static_cast<std::uint8_t>(payloadLength >> 8));
        out.push_back(static_cast<std::uint8_t>(payloadLength & 0xFF));
        for (std::size_t k = 0; k < payloadLength; ++k) {
            // The seed wraps modulo 2^32 and runs on from block to block, so a payload depends on
            // the lengths before it.
            m_seed = m_seed * 1103515245u + 12345u;
            out.push_back(static_cast<std::uint8_t>(m_seed >> 16));
        }
    }

private:
    std::uint32_t m_seed = 7;
};

}  // namespace

std::vector<std::uint8_t> Bytes(std::string_view hex) {
    std::vector<std::uint8_t> out;
    // A last digit without a partner is dropped: "ABC" gives the single byte AB.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::string HexText(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

TFirmwareImage ImageOf(std::string_view hex) {
    TFirmwareImage image;
    const auto bytes = Bytes(hex);
    image.bytes.assign(bytes.begin(), bytes.end());
    return image;
}

std::vector<std::uint8_t> Plain(const TImageBytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> ChainImage(std::span<const std::size_t> payloadLengths) {
    std::vector<std::uint8_t> image;
    TChainWriter writer;
    for (const std::size_t length : payloadLengths) {
        writer.Block(length, image);
    }
    return image;
}

std::vector<std::size_t> ChainEnds(std::span<const std::size_t> payloadLengths) {
    std::vector<std::size_t> ends{0};
    for (const std::size_t length : payloadLengths) {
        // The 2 is the length header: payloads of 64 and 0 bytes give the ends 0, 66, 68.
        ends.push_back(ends.back() + length + 2);
    }
    return ends;
}

void WriteChainFile(const std::filesystem::path& path,
                    std::span<const std::size_t> payloadLengths) {
    std::ofstream out(path, std::ios::binary);
    TChainWriter writer;
    std::vector<std::uint8_t> block;
    for (const std::size_t length : payloadLengths) {
        block.clear();
        writer.Block(length, block);
        out << HexText(block);
    }
    // A failed open or write leaves the stream in a failed state, so one check after the loop
    // covers the earlier steps.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace lumara::test
