#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <new>

#include "Files.h"
#include "Firmware.h"
#include "FirmwareImage.h"

namespace lumara {
namespace {

using test::Bytes;

// --- One pair as the loader converts it --------------------------------------------------------

struct PairCase {
    // Exactly two characters with no terminator after them, so a NUL can itself be one of the pair
    // under test.
    const char text[2];
    int expected;
};

class PairToByteTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(PairToByteTest, ConvertsAsTheLoaderDoes) {
    EXPECT_EQ(PairToByte(GetParam().text), GetParam().expected);
}

// The second character decides as much as the first: '$' before a digit gives that digit, '$'
// after one gives 0, and a blank or sign in either place tested gives 0.
INSTANTIATE_TEST_SUITE_P(
    Pairs, PairToByteTest,
    ::testing::Values(PairCase{{'0', 'A'}, 10}, PairCase{{'0', 'a'}, 10}, PairCase{{'f', 'f'}, 255},
                      PairCase{{'7', 'E'}, 0x7E},
                      PairCase{{'A', '\0'}, 10},  // cut short by a NUL: one digit
                      PairCase{{'$', '5'}, 5}, PairCase{{'5', '$'}, 0}, PairCase{{'$', '$'}, 0},
                      PairCase{{' ', '5'}, 0}, PairCase{{'5', ' '}, 0}, PairCase{{'-', '1'}, 0},
                      PairCase{{'+', '1'}, 0}, PairCase{{'\r', '\n'}, 0}, PairCase{{'G', '0'}, 0},
                      PairCase{{'\0', '5'}, 0}, PairCase{{'\0', '\0'}, 0}),
    [](const auto& row) {
        // The two characters' codes: some are not printable.
        char name[16];
        // The casts keep a negative char from being widened to eight hex digits. A name such as
        // Chars0D_0A takes 10 characters and its terminator, which fits the 16 bytes.
        std::snprintf(name, sizeof name, "Chars%02X_%02X",
                      static_cast<unsigned char>(row.param.text[0]),
                      static_cast<unsigned char>(row.param.text[1]));
        return std::string(name);
    });

// --- A whole file: the image, the short-read lines, the character and chain checks ---------------

struct LoadCase {
    const char* name;
    std::string content;
    std::string imageHex;     // expected bytes
    int shortReads;           // "ошибка чтения файла" lines
    std::uint64_t invalidAt;  // 1-based position of the first bad character, 0 for none
    bool chainOk;
};

// GoogleTest prints a failing case's parameter through this operator, so the report shows the case
// name instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const LoadCase& c) {
    return os << c.name;
}

class LoadTest : public ::testing::TestWithParam<LoadCase> {
protected:
    // GoogleTest builds a new fixture for each case, so the cases can share the file name without
    // meeting each other's files.
    test::TTempDir dir;
};

TEST_P(LoadTest, ImageLinesAndChecks) {
    const LoadCase& c = GetParam();
    const auto path = dir.Write("fw.hex", c.content);

    TOpenedImage opened = OpenImageFile(path);
    EXPECT_EQ(opened.charCount, c.content.size());
    ASSERT_TRUE(opened.image);
    // Checked before reading, as the size comes from the character count alone. Integer division
    // drops an odd last character: the 5 characters of "0000A" give 2 bytes.
    EXPECT_EQ(opened.image->Size(), c.content.size() / 2);

    std::vector<std::string> lines;
    ReadImageFile(opened, [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_FALSE(opened.file.IsOpen());

    EXPECT_EQ(test::Plain(opened.image->bytes), Bytes(c.imageHex));
    EXPECT_EQ(lines, std::vector<std::string>(c.shortReads, std::string(kShortReadLine)));
    EXPECT_EQ(opened.image->firstInvalidChar, c.invalidAt);
    // The chain is judged on the converted bytes alone, so a case can have a bad character and
    // still an intact chain: "00G1" becomes 0000, one empty block.
    if (c.chainOk) {
        EXPECT_NO_THROW(CheckBlockChain(*opened.image));
    } else {
        try {
            CheckBlockChain(*opened.image);
            ADD_FAILURE() << "chain accepted";
        } catch (const EImageStructure& e) {
            EXPECT_EQ(e.Message(), "нарушение структуры файла");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadTest,
    ::testing::Values(
        LoadCase{"Empty", "", "", 0, 0, true}, LoadCase{"OneCharacter", "0", "", 1, 0, true},
        LoadCase{"OneBlock", "0003AABBCC", "0003AABBCC", 0, 0, true},
        LoadCase{"LowerCase", "0003aabbcc", "0003AABBCC", 0, 0, true},
        LoadCase{"BlockRunsPastTheEnd", "0003AABB", "0003AABB", 0, 0, false},
        LoadCase{"EmptyPayload", "0000", "0000", 0, 0, true},
        LoadCase{"OneByteAfterTheLastBlock", "0003AABBCC00", "0003AABBCC00", 0, 0, false},
        LoadCase{"TwoBlocks", "0001FF0002ABCD", "0001FF0002ABCD", 0, 0, true},
        LoadCase{"OddLength", "0000A", "0000", 1, 0, true},
        LoadCase{"LineBreakAtTheEnd", "0003AABBCC\r\n", "0003AABBCC00", 0, 11, false},
        LoadCase{"BadSecondDigit", "00G1", "0000", 0, 3, true},
        LoadCase{"BlankInsideAPair", "0001 5", "000100", 0, 5, true},
        LoadCase{"DollarPair", "0001$5", "000105", 0, 5, true},
        LoadCase{"NulCutsThePair", std::string("0001A\0", 6), "00010A", 0, 6, true},
        LoadCase{"SecondBadCharacterIsNotReported", "0002ZZZZ", "00020000", 0, 5, true},
        // The file is refused at its first bad character: nothing after that pair is read.
        LoadCase{"DigitsAfterABadCharacterAreNotRead", "00Z0AABB", "00000000", 0, 3, true},
        LoadCase{"OddEndAfterABadCharacterIsNotReached", "00Z0A", "0000", 0, 3, true}),
    [](const auto& row) { return std::string(row.param.name); });

// Every character value in places across the loader's groups of several pairs at once: the bytes
// are those of the pair-by-pair conversion, and a character that is not a digit is found, the
// reading ending with its pair.
TEST(LoadLargeTest, EveryCharacterInEveryPlaceOfAGroup) {
    test::TTempDir dir;
    const std::string digits = "0123456789ABCDEFabcdef";
    std::string base;
    for (std::size_t k = 0; k < 80; ++k) {
        base += digits[k * 7 % digits.size()];
    }
    const auto path = (dir.Path() / "fw.hex").string();
    for (int value = 0; value < 256; ++value) {
        const bool digit = digits.find(static_cast<char>(value)) != std::string::npos;
        for (const std::size_t place : {0, 1, 15, 16, 17, 30, 31, 32, 33, 46, 47, 63, 64, 79}) {
            std::string text = base;
            text[place] = static_cast<char>(value);
            std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
            TOpenedImage opened = OpenImageFile(path);
            ReadImageFile(opened, [](std::string_view) {});
            std::vector<std::uint8_t> expected;
            for (std::size_t k = 0; k < text.size(); k += 2) {
                expected.push_back(digit || k <= place ? PairToByte(&text[k]) : 0);
            }
            ASSERT_EQ(test::Plain(opened.image->bytes), expected) << value << " at " << place;
            ASSERT_EQ(opened.image->firstInvalidChar, digit ? 0 : place + 1)
                << value << " at " << place;
        }
    }
}

TEST(LoadLargeTest, PairsAcrossReadChunksAndTheFirstBadCharacter) {
    // 3 MB of text: more than one read chunk, so the buffered reader's joins are crossed.
    test::TTempDir dir;
    const char digits[] = "0123456789abcdef";
    std::string text;
    std::vector<std::uint8_t> expected;
    for (std::size_t k = 0; k < 1'500'001; ++k) {
        const auto b = static_cast<std::uint8_t>(k * 31 + (k >> 9));
        text += digits[b >> 4];
        text += digits[b & 15];
        expected.push_back(b);
    }
    TOpenedImage opened = OpenImageFile(dir.Write("big.hex", text));
    EXPECT_TRUE(std::all_of(opened.image->bytes.begin(), opened.image->bytes.end(),
                            [](std::uint8_t b) { return b == 0; }))
        << "a new image is zero-filled";
    // Every character read also goes, in order, to the reader's observer (which the SHA-256 and
    // the signature of the file as read are made from), and a last call without bytes ends it.
    std::string seen;
    std::span<const char> last;
    int ends = 0;
    const auto see = [&](std::span<const char> bytes) {
        ends += bytes.empty() ? 1 : 0;
        last = bytes;
        seen.append(bytes.data(), bytes.size());
    };
    ReadImageFile(
        opened, [](std::string_view) { FAIL() << "no short read expected"; }, see);
    EXPECT_EQ(test::Plain(opened.image->bytes), expected);
    EXPECT_EQ(opened.image->firstInvalidChar, 0u);
    EXPECT_TRUE(seen == text) << seen.size() << " characters seen of " << text.size();
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(last.empty());

    std::string bad = text + "7";
    bad[(1u << 20) + 1] = 'x';  // second character of the first pair of the second chunk
    bad[bad.size() - 3] = 'y';
    TOpenedImage broken = OpenImageFile(dir.Write("bad.hex", bad));
    int shortReads = 0;
    seen.clear();
    last = {};
    ReadImageFile(
        broken, [&](std::string_view) { ++shortReads; }, see);
    // The reading ends with the piece that holds the bad character: what was read went to the
    // observer, the rest of the file was never read (nor its odd last character reached).
    EXPECT_TRUE(bad.compare(0, seen.size(), seen) == 0) << "not what the file holds";
    EXPECT_GT(seen.size(), (1u << 20) + 1);
    EXPECT_LT(seen.size(), bad.size());
    EXPECT_EQ(ends, 2);
    EXPECT_TRUE(last.empty());
    EXPECT_FALSE(broken.file.IsOpen());
    EXPECT_EQ(broken.image->firstInvalidChar, (1u << 20) + 2);
    EXPECT_EQ(broken.image->Size(), expected.size());
    EXPECT_EQ(shortReads, 0);
}

// --- The chain as a range of blocks ------------------------------------------------------------

struct BlocksCase {
    const char* name;
    std::string imageHex;
    std::vector<std::string> blocksHex;  // the blocks reached, in order
    bool brokenAfter;                    // stepping past the last of them throws
};

std::ostream& operator<<(std::ostream& os, const BlocksCase& c) {
    return os << c.name;
}

class BlocksTest : public ::testing::TestWithParam<BlocksCase> {};

TEST_P(BlocksTest, GivesWholeBlocksAndThrowsOnTheFirstThatDoesNotFit) {
    const BlocksCase& c = GetParam();
    const TFirmwareImage image = test::ImageOf(c.imageHex);

    std::vector<std::string> seen;
    // Each block must start where the one before it ended, so a gap or overlap between blocks
    // fails the test.
    std::size_t expectedOffset = 0;
    bool threw = false;
    try {
        // The exception can come from reaching the first block or from stepping to a later one;
        // the blocks seen before it stay recorded for the comparison.
        for (const TBlock& block : Blocks(image)) {
            EXPECT_EQ(block.offset, expectedOffset);
            EXPECT_EQ(block.bytes.data(), image.Data() + block.offset) << "a view into the image";
            EXPECT_EQ(block.PayloadLength() + 2, block.bytes.size());
            seen.push_back(test::HexText(block.bytes));
            expectedOffset = block.End();
        }
    } catch (const EImageStructure&) {
        threw = true;
    }
    EXPECT_EQ(seen, c.blocksHex);
    EXPECT_EQ(threw, c.brokenAfter);
    if (c.brokenAfter) {
        EXPECT_THROW(CheckBlockChain(image), EImageStructure);
    } else {
        EXPECT_NO_THROW(CheckBlockChain(image));
    }
}

// LengthFieldCutShort leaves one byte after 0001FF, less than a length field.
// SecondBlockRunsPastTheEnd announces 5 payload bytes where 4 remain.
INSTANTIATE_TEST_SUITE_P(
    Chains, BlocksTest,
    ::testing::Values(
        BlocksCase{"Empty", "", {}, false},
        BlocksCase{"OneBlock", "0003AABBCC", {"0003AABBCC"}, false},
        BlocksCase{"EmptyPayloads", "00000000", {"0000", "0000"}, false},
        BlocksCase{"ThreeBlocks", "0001FF00000002ABCD", {"0001FF", "0000", "0002ABCD"}, false},
        BlocksCase{"FirstBlockRunsPastTheEnd", "0003AABB", {}, true},
        BlocksCase{"LengthFieldCutShort", "0001FF00", {"0001FF"}, true},
        BlocksCase{"SecondBlockRunsPastTheEnd", "0001FF0005AABBCCDD", {"0001FF"}, true},
        BlocksCase{"LongestLengthOverAShortImage", "FFFF00", {}, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CheckImageCharactersTest, NamesThePosition) {
    TFirmwareImage image;
    // A new image has firstInvalidChar 0, which means no bad character and must pass.
    EXPECT_NO_THROW(CheckImageCharacters(image));
    image.firstInvalidChar = 11;
    try {
        CheckImageCharacters(image);
        FAIL();
    } catch (const EImageCharacters& e) {
        EXPECT_EQ(e.Message(), "недопустимые символы в файле, позиция 11");
    }
}

// --- The image's size ---------------------------------------------------------------------------

struct SizeCase {
    const char* name;
    std::uint64_t charCount;
    std::size_t maxSize;
    std::size_t expected;  // 0 with `refused`
    bool refused;
};

std::ostream& operator<<(std::ostream& os, const SizeCase& c) {
    return os << c.name;
}

class ImageSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ImageSizeTest, HalfTheCharactersOrRefusedBeyondWhatAnImageCanHold) {
    const SizeCase& c = GetParam();
    if (c.refused) {
        try {
            ImageSize(c.charCount, c.maxSize);
            ADD_FAILURE() << "a file of " << c.charCount << " characters was not refused";
        } catch (const EImageTooLarge& e) {
            // Says what was too large for what, not that memory ran out.
            EXPECT_EQ(ErrorMessage(e), "файл слишком велик: его образ в " +
                                           std::to_string(c.charCount / 2) +
                                           " байт больше, чем может держать эта программа (не "
                                           "более " +
                                           std::to_string(c.maxSize) + " байт)");
        }
    } else {
        EXPECT_EQ(ImageSize(c.charCount, c.maxSize), c.expected);
    }
}

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
// Passed in as a parameter, so the 32-bit limit is exercised in a 64-bit build too.
constexpr std::size_t kMax32 = 0xFFFF'FFFF;  // what a 32-bit build's image can hold at most

INSTANTIATE_TEST_SUITE_P(
    Sizes, ImageSizeTest,
    ::testing::Values(
        SizeCase{"Empty", 0, kMax32, 0, false}, SizeCase{"OddLength", 7, kMax32, 3, false},
        SizeCase{"LargestFor32Bits", 2 * std::uint64_t{kMax32} + 1, kMax32, kMax32, false},
        // 8 GiB: 4 GiB of image, which a 32-bit size_t wraps round to 0.
        SizeCase{"EightGiBOn32Bits", 8 * kGiB, kMax32, 0, true},
        SizeCase{"EightGiBAndAFewOn32Bits", 8 * kGiB + 20, kMax32, 0, true},
        // What this build's image can hold: 4 GiB of image on a 64-bit build, refused on a
        // 32-bit one (the 32-bit Windows program runs this table too).
        SizeCase{"EightGiBOnThisBuild", 8 * kGiB, std::numeric_limits<std::size_t>::max(),
                 sizeof(std::size_t) > 4 ? static_cast<std::size_t>(4 * kGiB) : 0,
                 sizeof(std::size_t) <= 4}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace lumara
