#include "FirmwareImage.h"

#include <algorithm>
#include <array>
#include <new>

namespace lumara {
namespace {

// Large enough that a read costs little beside the conversion.
constexpr std::size_t kReadChunk = std::size_t{128} << 10;

// Value of a hexadecimal digit, -1 for any other character.
constexpr std::array<std::int8_t, 256> MakeHexTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) {
        v = -1;
    }
    for (int c = '0'; c <= '9'; ++c) {
        table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
    }
    for (int c = 'A'; c <= 'F'; ++c) {
        table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
        table[static_cast<std::size_t>(c - 'A' + 'a')] = static_cast<std::int8_t>(c - 'A' + 10);
    }
    return table;
}
constexpr auto kHex = MakeHexTable();

inline int HexValue(char c) noexcept {
    return kHex[static_cast<unsigned char>(c)];
}

// Reads the file in large chunks but never past the length measured when it was opened, each
// chunk given to the observer as it is read. A last call without bytes says that the reading has
// ended. A read that fails or ends before `length` writes kShortReadLine and throws
// EImageRead.
class ChunkReader {
public:
    ChunkReader(TOpenedImage& opened, const LogFn& log, const ReadFn& onRead)
        : m_file(opened.file),
          m_fileName(opened.fileName),
          m_log(log),
          m_onRead(onRead),
          m_length(opened.charCount),
          m_left(opened.charCount) {
        const std::uint64_t length = opened.charCount;
        m_memory.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, kReadChunk)));
    }
    ~ChunkReader() {
        if (m_onRead) {
            try {
                m_onRead({});
            } catch (...) {
                // The reading failed already: its own error is the one that counts.
            }
        }
    }
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    std::size_t Buffered() const noexcept { return m_have - m_at; }
    const char* Current() const noexcept { return Buffer() + m_at; }
    void Skip(std::size_t count) noexcept { m_at += count; }

    // Takes one character; false when the file has nothing more to give.
    bool Take(char& c) {
        if (m_at == m_have && !Refill()) {
            return false;
        }
        c = Buffer()[m_at++];
        return true;
    }

    bool Refill() {
        if (m_ended || m_left == 0) {
            return false;
        }
        char* const buffer = m_memory.data();
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_left, m_memory.size()));
        int error = 0;
        const std::size_t got = m_file.Read(buffer, want, error);
        m_left -= got;
        m_at = 0;
        m_have = got;
        // A short read means a read error or a file that has become shorter: do not ask again.
        m_ended = got < want;
        if (m_onRead && got > 0) {
            m_onRead({buffer, got});
        }
        if (m_ended) {
            m_log(kShortReadLine);
            const std::uint64_t read = m_length - m_left;
            throw EImageRead(m_fileName, error != 0
                                             ? TImageFile::ErrorText(error)
                                             : "файл закончился после " + std::to_string(read) +
                                                   " байт из " + std::to_string(m_length));
        }
        return got > 0;
    }

private:
    const char* Buffer() const noexcept { return m_memory.data(); }

    TImageFile& m_file;
    const std::string& m_fileName;
    const LogFn& m_log;
    const ReadFn& m_onRead;
    std::uint64_t m_length;
    std::uint64_t m_left;
    std::vector<char> m_memory;
    std::size_t m_at = 0;
    std::size_t m_have = 0;
    bool m_ended = false;
};

}  // namespace

EImageCharacters::EImageCharacters(std::uint64_t position)
    : Exception("недопустимые символы в файле, позиция " + std::to_string(position)),
      m_position(position) {}

std::uint8_t PairToByte(const char pair[2]) noexcept {
    const std::size_t length = pair[0] == '\0' ? 0 : (pair[1] == '\0' ? 1 : 2);
    const std::string_view text(pair, length);
    std::string number =
        text.find('$') != std::string_view::npos ? std::string(text) : "$" + std::string(text);
    if (number.size() < 2 || number[0] != '$') {
        return 0;
    }
    unsigned value = 0;
    for (std::size_t k = 1; k < number.size(); ++k) {
        const int digit = HexValue(number[k]);
        if (digit < 0) {
            return 0;
        }
        value = value << 4 | static_cast<unsigned>(digit);
    }
    return static_cast<std::uint8_t>(value);
}

EImageRead::EImageRead(const std::string& fileName, const std::string& reason)
    : Exception("ошибка чтения файла " + fileName + ": " + reason) {}

EImageTooLarge::EImageTooLarge(std::uint64_t imageSize, std::size_t maxSize)
    : Exception("файл слишком велик: его образ в " + std::to_string(imageSize) +
                " байт больше, чем может держать эта программа (не более " +
                std::to_string(maxSize) + " байт)") {}

std::size_t ImageSize(std::uint64_t charCount, std::size_t maxSize) {
    if (charCount / 2 > maxSize) {
        throw EImageTooLarge(charCount / 2, maxSize);
    }
    return static_cast<std::size_t>(charCount / 2);
}

TOpenedImage OpenImageFile(const std::string& fileName) {
    TOpenedImage opened;
    opened.fileName = fileName;
    opened.file = TImageFile::Open(fileName);
    opened.charCount = opened.file.Measure();
    opened.image = std::make_unique<TFirmwareImage>();
    TImageBytes& bytes = opened.image->bytes;
    bytes.resize(ImageSize(opened.charCount, bytes.max_size()));
    return opened;
}

void ReadImageFile(TOpenedImage& opened, const LogFn& log, const ReadFn& onRead) {
    TFirmwareImage& image = *opened.image;
    const std::uint64_t n = opened.charCount;
    const std::uint64_t size = image.Size();
    std::uint8_t* out = image.bytes.data();
    std::uint64_t firstInvalid = 0;
    ChunkReader reader(opened, log, onRead);
    // The last pair read: the last half pair of a file of odd length keeps its second character.
    char pair[2] = {'\0', '\0'};

    // Up to the first character that is not a digit: the file is refused there, whatever follows.
    for (std::uint64_t i = 0; i < n && firstInvalid == 0;) {
        if (reader.Buffered() >= 2) {
            // Whole pairs in the buffer: the common path.
            const char* p = reader.Current();
            const std::size_t pairs = reader.Buffered() / 2;
            for (std::size_t k = 0; k < pairs; ++k, p += 2, i += 2) {
                const int hi = HexValue(p[0]);
                const int lo = HexValue(p[1]);
                if ((hi | lo) >= 0) {
                    out[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
                } else {
                    out[i / 2] = PairToByte(p);
                    firstInvalid = hi < 0 ? i + 1 : i + 2;
                    break;
                }
            }
            if (firstInvalid != 0) {
                break;
            }
            pair[0] = p[-2];
            pair[1] = p[-1];
            reader.Skip(pairs * 2);
            continue;
        }
        // A pair that straddles two chunks, or the end of the file.
        std::size_t delivered = 0;
        while (delivered < 2 && reader.Take(pair[delivered])) {
            ++delivered;
        }
        if (delivered < 2) {
            log(kShortReadLine);
        }
        if (i / 2 < size) {
            out[i / 2] = PairToByte(pair);
            if (HexValue(pair[0]) < 0) {
                firstInvalid = i + 1;
            } else if (HexValue(pair[1]) < 0) {
                firstInvalid = i + 2;
            }
        }
        i += 2;
    }
    image.firstInvalidChar = firstInvalid;
    opened.file.Close();
}

void CheckImageCharacters(const TFirmwareImage& image) {
    if (image.firstInvalidChar != 0) {
        throw EImageCharacters(image.firstInvalidChar);
    }
}

void TBlockChain::iterator::Reach(std::size_t offset) {
    m_block = {offset, {}};
    if (offset == m_image.size()) {
        return;  // the end of the chain
    }
    // A single byte left where a length field must start, or a block running past the end.
    if (m_image.size() - offset < 2) {
        throw EImageStructure();
    }
    const std::size_t total = (std::size_t{m_image[offset]} << 8 | m_image[offset + 1]) + 2;
    if (total > m_image.size() - offset) {
        throw EImageStructure();
    }
    m_block.bytes = m_image.subspan(offset, total);
}

void CheckBlockChain(const TFirmwareImage& image) {
    for ([[maybe_unused]] const TBlock& block : Blocks(image)) {
    }
}

}  // namespace lumara
