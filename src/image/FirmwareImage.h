#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Exception.h"
#include "ImageFile.h"

namespace lumara {

// Log line written once for a pair read short: the last half pair of a file of odd length, or
// the pair where the reading failed.
inline constexpr std::string_view kShortReadLine = "ошибка чтения файла";
// Message of the structure error.
inline constexpr std::string_view kStructureError = "нарушение структуры файла";

// The image does not divide exactly into length-prefixed blocks.
class EImageStructure : public Exception {
public:
    EImageStructure() : Exception(std::string(kStructureError)) {}
};

// The file holds a character that is not a hexadecimal digit where a pair must be.
class EImageCharacters : public Exception {
public:
    explicit EImageCharacters(std::uint64_t position);
    // 1-based position of the offending character in the file.
    std::uint64_t Position() const noexcept { return m_position; }

private:
    std::uint64_t m_position;
};

// The file could not be read to the length measured when it was opened: a read failed (a USB
// stick pulled out: `reason` is the system's text), or the file ended sooner (cut short while it
// was read: `reason` says after how many of its bytes).
class EImageRead : public Exception {
public:
    EImageRead(const std::string& fileName, const std::string& reason);
};

// The file's image is larger than this program can hold at all: on a 32-bit build, a file of
// 8 GiB or more (its image of 4 GiB would not even fit in the program's address range).
class EImageTooLarge : public Exception {
public:
    EImageTooLarge(std::uint64_t imageSize, std::size_t maxSize);
};

using TImageBytes = std::vector<std::uint8_t>;

// The byte image made from a firmware file of n characters: n div 2 bytes, zero-filled when
// allocated. Byte i comes from characters 2i and 2i+1 of the file.
struct TFirmwareImage {
    TImageBytes bytes;
    // 1-based position in the file of the first character of the image's pairs that is not a
    // hexadecimal digit; 0 when there is none.
    std::uint64_t firstInvalidChar = 0;

    std::size_t Size() const noexcept { return bytes.size(); }
    const std::uint8_t* Data() const noexcept { return bytes.data(); }
};

// A firmware file opened by OpenImageFile and not yet read.
struct TOpenedImage {
    std::string fileName;  // as given to OpenImageFile
    TImageFile file;
    std::uint64_t charCount = 0;  // n, the file's length in characters
    std::unique_ptr<TFirmwareImage> image;
};

using LogFn = std::function<void(std::string_view line)>;
// Receives the file's bytes as they are read, in order, piece by piece. The bytes of a call are
// there until it returns; the last call, without bytes, says that the reading has ended (also when
// it ends early).
using ReadFn = std::function<void(std::span<const char> bytes)>;

// The image's size for a file of `charCount` characters: charCount div 2. Throws EImageTooLarge
// when that is more than `maxSize` (the image's max_size()): on a 32-bit build a file of 8 GiB
// or more would otherwise wrap round to a small image.
std::size_t ImageSize(std::uint64_t charCount, std::size_t maxSize);

// Opens the firmware file for reading only and exclusively, measures it and allocates its
// zero-filled image of n div 2 bytes. Throws EOSError when the file cannot be opened, ENotAFile
// when the name leads to a device or a socket (nothing is allocated then), EImageTooLarge when
// the image is larger than the program can hold at all, and std::bad_alloc when it does not fit
// in the memory there is.
TOpenedImage OpenImageFile(const std::string& fileName);

// Reads the pairs of the file into the image and closes the file. The last half pair of a file of
// odd length writes kShortReadLine through `log` and the reading ends as usual. A read that fails
// or comes up short of the length measured writes kShortReadLine once and throws EImageRead. The
// reading stops at the first character that is not a hexadecimal digit (the file is refused at
// its position: see firstInvalidChar), the image beyond that character's pair left as it was.
// Every byte read from the file also goes to `onRead` when one is given; what `onRead` throws
// ends the reading and passes through.
void ReadImageFile(TOpenedImage& opened, const LogFn& log, const ReadFn& onRead = {});

// Converts one pair as read from the file: the two characters, cut short at the first NUL. A text
// with "$" is taken as it stands, otherwise "$" is put in front; "$" and one or more hexadecimal
// digits give their value (low 8 bits), anything else gives 0.
std::uint8_t PairToByte(const char pair[2]) noexcept;

// Throws EImageCharacters when the image's pairs held a character that is not a hex digit.
void CheckImageCharacters(const TFirmwareImage& image);

// One block of the chain: where it starts in the image and its bytes, the 2-byte big-endian
// length field L and the L payload bytes, exactly as they go onto the line.
struct TBlock {
    std::size_t offset = 0;
    std::span<const std::uint8_t> bytes;

    std::size_t PayloadLength() const noexcept { return bytes.size() - 2; }
    // Where the next block starts.
    std::size_t End() const noexcept { return offset + bytes.size(); }
};

// The blocks of an image in chain order, from offset 0. Each block is checked as it is reached:
// stepping onto a block whose length field or payload does not lie inside the image throws
// EImageStructure, so a block seen is always whole.
class TBlockChain {
public:
    class iterator {
    public:
        using value_type = TBlock;
        using difference_type = std::ptrdiff_t;

        iterator() = default;
        const TBlock& operator*() const noexcept { return m_block; }
        const TBlock* operator->() const noexcept { return &m_block; }
        // Throws EImageStructure when the next block does not lie inside the image.
        iterator& operator++() {
            Reach(m_block.End());
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const iterator& at, std::default_sentinel_t) noexcept {
            return at.m_block.offset == at.m_image.size();
        }

    private:
        friend class TBlockChain;
        explicit iterator(std::span<const std::uint8_t> image) : m_image(image) { Reach(0); }
        void Reach(std::size_t offset);

        std::span<const std::uint8_t> m_image;
        TBlock m_block;
    };

    explicit TBlockChain(std::span<const std::uint8_t> image) noexcept : m_image(image) {}
    // Throws EImageStructure when the first block does not lie inside the image.
    iterator begin() const { return iterator(m_image); }
    std::default_sentinel_t end() const noexcept { return {}; }

private:
    std::span<const std::uint8_t> m_image;
};

// The image's chain of blocks; see TBlockChain.
inline TBlockChain Blocks(const TFirmwareImage& image) noexcept {
    return TBlockChain({image.Data(), image.Size()});
}

// Returns when the image is exactly covered by its chain of blocks (2-byte big-endian length L,
// then L bytes); otherwise throws EImageStructure.
void CheckBlockChain(const TFirmwareImage& image);

}  // namespace lumara
