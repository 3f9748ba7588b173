#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "FirmwareImage.h"

namespace lumara::test {

// Bytes from a text of hexadecimal digit pairs, for expectations.
std::vector<std::uint8_t> Bytes(std::string_view hex);

// The bytes as a firmware file holds them: upper-case hexadecimal digit pairs.
std::string HexText(std::span<const std::uint8_t> bytes);

// An image holding the bytes of a text of hexadecimal digit pairs.
TFirmwareImage ImageOf(std::string_view hex);

// An image's bytes as a plain vector, for comparisons.
std::vector<std::uint8_t> Plain(const TImageBytes& bytes);

// A well-formed image: one block for each payload length, in order, its payload bytes taken from
// a fixed pseudo-random sequence (the same on every call).
std::vector<std::uint8_t> ChainImage(std::span<const std::size_t> payloadLengths);

// Where the blocks of ChainImage(payloadLengths) end: 0, then the end of every block.
std::vector<std::size_t> ChainEnds(std::span<const std::size_t> payloadLengths);

// Writes HexText(ChainImage(payloadLengths)) to `path`, a block at a time (for files of tens of
// mebibytes).
void WriteChainFile(const std::filesystem::path& path, std::span<const std::size_t> payloadLengths);

}  // namespace lumara::test
