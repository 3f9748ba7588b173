// minisign's key and signature files as this program reads them, and the signature's check with
// the cryptographic library of this build, on a key pair and signatures made with minisign.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Crypto.h"
#include "Exception.h"
#include "Files.h"
#include "Minisign.h"
#include "Trust.h"

namespace lumara::trust {
namespace {

// `minisign -G`, then `minisign -S -m f.hex -t "ЛУМАРА-М, версия 2.4"` and the same with -l -t
// legacy, for a file holding "0003aabbcc\n".
constexpr std::string_view kPublicKey =
    "untrusted comment: minisign public key 14F44F16E4DBFB7A\n"
    "RWR6+9vkFk/0FDYtgipmIrhVFXwMcFlJ/cML2xxhkuvqxzcz0uQzI3ph\n";
// Four lines in a fixed order: the untrusted comment, the signature, the trusted comment, the
// signature over that comment. The malformed cases below cut this text up by line number with
// Line(), so the order and the final newline must stay.
constexpr std::string_view kSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUR6+9vkFk/"
    "0FOPY5NzSPpdtI+yg5O73IkCif5aAhgNsNsePNdEB8fRF4jmqvOXKyKOHVglssr8KqY8uhx1pdjxgLJ2iOVGSeAw=\n"
    "trusted comment: ЛУМАРА-М, версия 2.4\n"
    "NZZhPsUMNzLgwbqlPqwtoqJ+C9C1Ohxz5kuGzFWPJNgKgRoczL2LYXi2101sy31/DCV4Q3AnCzAFuMIT+C50Cw==\n";
// Made with the same key, but over the file's own bytes instead of their hash. Its signature line
// begins RWR6 where the one above begins RUR6, and the parser reports the difference as
// `prehashed`.
constexpr std::string_view kLegacySignature =
    "untrusted comment: signature from minisign secret key\n"
    "RWR6+9vkFk/0FAtkutLfkVIAyBOchqSp3Tza/oQ2hef/hi/t1TEGTDIkDf+iFrDnwyo8rpHa66lkLJ+XxTf/"
    "QXZnwQYKKL091wU=\n"
    "trusted comment: legacy\n"
    "46eSCaxIkLFTneTVuYcsOt4o/c89ZDqyBploKluGwmXe6SjjYN8g1EHn18cZ0HYtbhuFyLvRv55aLMMZ3uqcCA==\n";
// The closing newline is one of the 11 signed bytes; the legacy check at the end of the signature
// test fails without it.
constexpr std::string_view kFile = "0003aabbcc\n";

// Gives a view, not a copy: the text must outlive the span and stay unchanged while it is in use.
std::span<const std::uint8_t> BytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An empty `bytes` string means "decodes to nothing"; nullopt means "refused". The expected
// strings are built from C literals, so one holding a zero byte would be cut short there.
struct TBase64Case {
    const char* text;
    std::optional<std::string> bytes;
};

TEST(Base64Test, DecodesTheStandardAlphabetWithItsPaddingAndNothingElse) {
    // Bits left over in the last digit must be zero. "QQ==" and "QR==" would both yield "A", but R
    // (17, 010001) leaves 0001 behind, so only the first is taken; "unQ=" and "unt=" differ in the
    // same way. Padding may stand only at the end and must fill the group of four, and a space is
    // refused like any foreign character.
    const TBase64Case cases[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"+/+/", "\xFB\xFF\xBF"},
        {"QQ=", std::nullopt},
        {"Q===", std::nullopt},
        {"QQ=A", std::nullopt},
        {"QU!D", std::nullopt},
        {"QUJD====", std::nullopt},
        {"QQ==QUJD", std::nullopt},
        {"QUJ", std::nullopt},
        {"unQ=", "\xBA\x74"},
        {"unt=", std::nullopt},
        {"QR==", std::nullopt},
        {"QU JD", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto bytes = DecodeBase64(c.text);
        // Stops the test on a mismatch, so that below a decoded result means an expected one
        // exists too, and `*c.bytes` can be read.
        ASSERT_EQ(bytes.has_value(), c.bytes.has_value());
        if (bytes) {
            EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *c.bytes);
        }
    }
}

TEST(MinisignTest, KeyIdIsShownAsMinisignShowsIt) {
    // The id is stored lowest byte first and shown as one number, highest byte first: the final
    // 0x14 becomes the leading "14".
    EXPECT_EQ(KeyIdText({0x7A, 0xFB, 0xDB, 0xE4, 0x16, 0x4F, 0xF4, 0x14}), "14F44F16E4DBFB7A");
    // The highest byte here is 0x07, and its leading zero is not printed, which leaves 15 digits
    // instead of 16.
    EXPECT_EQ(KeyIdText({0xD4, 0xE0, 0x49, 0xE9, 0x2F, 0x80, 0x83, 0x07}), "783802FE949E0D4");
    // Zero still gives one digit, not an empty text.
    EXPECT_EQ(KeyIdText({}), "0");
}

TEST(MinisignTest, KeyAndSignatureFilesAreReadAsMinisignWritesThem) {
    const TPublicKey key = ParsePublicKey(kPublicKey);
    EXPECT_EQ(KeyIdText(key.id), "14F44F16E4DBFB7A");
    const TSignatureFile signature = ParseSignatureFile(kSignature);
    EXPECT_TRUE(signature.prehashed);
    // The id in the signature file is what ties it to a key, so both parsers must give it in the
    // same byte order.
    EXPECT_EQ(signature.keyId, key.id);
    EXPECT_EQ(signature.trustedComment, "ЛУМАРА-М, версия 2.4");
    EXPECT_FALSE(ParseSignatureFile(kLegacySignature).prehashed);

    // Saved by an editor of another system: CR LF, and a blank line at the end.
    std::string crlf;
    // Turns each LF into CR LF. A CR left on the trusted comment would become part of the text
    // whose signature is checked, and a good file would then fail.
    for (const char c : kSignature) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    EXPECT_EQ(ParseSignatureFile(crlf + "\r\n").trustedComment, "ЛУМАРА-М, версия 2.4");
}

struct TMalformedCase {
    const char* name;
    std::string text;
    // Compared with the whole message, not a part of it.
    const char* message;
    friend void PrintTo(const TMalformedCase& c, std::ostream* out) { *out << c.name; }
};

// Line k, counted from 0, with its newline. The text must have more than k lines, all ended by a
// newline: a search that finds nothing gives npos, and npos + 1 is 0, so a step past the last line
// starts again from the first.
std::string Line(std::string_view text, int k) {
    std::size_t at = 0;
    for (int i = 0; i < k; ++i) {
        at = text.find('\n', at) + 1;
    }
    return std::string(text.substr(at, text.find('\n', at) + 1 - at));
}

TEST(MinisignTest, WhatIsNotAKeyOrASignatureIsSaidPlainly) {
    const std::string comment = Line(kSignature, 0);
    const std::string signature = Line(kSignature, 1);
    const std::string trusted = Line(kSignature, 2);
    const std::string global = Line(kSignature, 3);
    // The rows also fix the order of the checks. A signature file given as a key is refused for
    // its extra lines, before the length of its second line is looked at. "NotEd25519" alters only
    // the start of the key line, so its length stays right and the algorithm is what gets refused.
    const TMalformedCase keys[] = {
        {"Empty", "", "файл пуст"},
        {"NoComment", Line(kPublicKey, 1), "первая строка не начинается с «untrusted comment: »"},
        {"NoKeyLine", Line(kPublicKey, 0), "нет строки ключа"},
        {"ExtraLine", std::string(kPublicKey) + "x\n", "лишние строки после ключа"},
        {"NotBase64", Line(kPublicKey, 0) + "RWR6+9vkFk/0FDYt*\n", "строка ключа не в base64"},
        {"Short", Line(kPublicKey, 0) + "RWR6\n", "строка ключа: 3 байт вместо 42"},
        {"NotEd25519",
         Line(kPublicKey, 0) + "RXR6+9vkFk/0FDYtgipmIrhVFXwMcFlJ/cML2xxhkuvqxzcz0uQzI3ph\n",
         "ключ не Ed25519"},
        {"ASignature", std::string(kSignature), "лишние строки после ключа"},
    };
    for (const auto& c : keys) {
        SCOPED_TRACE(c.name);
        try {
            ParsePublicKey(c.text);
            // Does not leave the loop, so the remaining rows are still tried.
            ADD_FAILURE() << "taken as a key";
        } catch (const EMinisignFormat& error) {
            EXPECT_EQ(error.Message(), c.message);
        }
    }
    // Blank lines alone count as an empty file. A key file given as a signature is refused for 42
    // bytes instead of 74, not for its missing trusted comment, so the signature line is decoded
    // before the next line is asked for.
    const TMalformedCase signatures[] = {
        {"Empty", "\n\n", "файл пуст"},
        {"OnlyComment", comment, "нет строки подписи"},
        {"NoTrustedComment", comment + signature, "нет строки «trusted comment: »"},
        {"NoGlobalSignature", comment + signature + trusted, "нет подписи доверенного комментария"},
        {"ExtraLine", std::string(kSignature) + "x\n", "лишние строки после подписи"},
        {"ShortGlobal", comment + signature + trusted + "QUJD\n",
         "подпись комментария: 3 байт вместо 64"},
        {"AKey", std::string(kPublicKey), "строка подписи: 42 байт вместо 74"},
        {"UnknownAlgorithm",
         comment +
             "RVh6+9vkFk/"
             "0FOPY5NzSPpdtI+"
             "yg5O73IkCif5aAhgNsNsePNdEB8fRF4jmqvOXKyKOHVglssr8KqY8uhx1pdjxgLJ2iOVGSeAw=\n" +
             trusted + global,
         "подпись не Ed25519"},
    };
    for (const auto& c : signatures) {
        SCOPED_TRACE(c.name);
        try {
            ParseSignatureFile(c.text);
            ADD_FAILURE() << "taken as a signature";
        } catch (const EMinisignFormat& error) {
            EXPECT_EQ(error.Message(), c.message);
        }
    }
}

// The library checks what minisign signed: the BLAKE2b-512 of the file (or the file itself in the
// legacy form), then the signature and its trusted comment together.
TEST(SignatureCryptoTest, MinisignsSignaturesVerifyAndAChangedByteDoesNot) {
    const TPublicKey key = ParsePublicKey(kPublicKey);
    const TSignatureFile signature = ParseSignatureFile(kSignature);
    TBlake2b512 hash;
    // Fed in two pieces, 4 and 7 bytes, to show that the hash does not depend on how the file is
    // split.
    hash.Add(BytesOf(kFile.substr(0, 4)));
    hash.Add(BytesOf(kFile.substr(4)));
    const auto digest = hash.Finish();
    // For a prehashed signature the message checked is the digest, not the file.
    EXPECT_TRUE(VerifyEd25519(key.key, digest, signature.signature));

    TBlake2b512 changed;
    // Same length, one digit changed.
    changed.Add(BytesOf("0003aabbcd\n"));
    EXPECT_FALSE(VerifyEd25519(key.key, changed.Finish(), signature.signature));

    // The second signature covers the raw signature bytes followed directly by the comment's text,
    // without the "trusted comment: " prefix or a newline. This is what binds the comment to this
    // signature.
    std::string commented(signature.signature.begin(), signature.signature.end());
    commented += signature.trustedComment;
    EXPECT_TRUE(VerifyEd25519(key.key, BytesOf(commented), signature.commentSignature));
    // The version 2.4 in the comment becomes 2.5.
    commented.back() = '5';
    EXPECT_FALSE(VerifyEd25519(key.key, BytesOf(commented), signature.commentSignature));

    const TSignatureFile legacy = ParseSignatureFile(kLegacySignature);
    EXPECT_TRUE(VerifyEd25519(key.key, BytesOf(kFile), legacy.signature));
    EXPECT_FALSE(VerifyEd25519(key.key, BytesOf("0003aabbcc"), legacy.signature));
}

// BLAKE2b-512 of "abc" (RFC 7693, appendix A).
TEST(SignatureCryptoTest, Blake2bIsTheStandardOne) {
    TBlake2b512 hash;
    hash.Add(BytesOf("abc"));
    const auto digest = hash.Finish();
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const auto byte : digest) {
        // High half first: 0xBA gives "b", then "a".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    EXPECT_EQ(hex,
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

// ---- the keys installed on this machine
// ----------------------------------------------------------

TEST(InstalledKeysTest, AFolderThatCannotBeFoundIsAProblemAndTheCheckStaysOn) {
    test::TTempDir dir;
    const std::string key = dir.Write("maker.pub", std::string(kPublicKey));
    // The return type is spelled out because a lambda that only throws would otherwise return
    // void, not the folder's path.
    const auto notFound = []() -> std::string {
        throw Exception(
            "Win32 Error.  Code: 122.\nThe data area passed to a system call is too small");
    };
    const TTrustedKeys trusted = LoadInstalledKeys({key}, notFound);
    // The exception's text is kept whole after the prefix, its line break included.
    EXPECT_EQ(trusted.problems,
              std::vector<std::string>{"папка доверенных ключей не найдена: Win32 Error.  Code: "
                                       "122.\nThe data area passed to a system call is too small"});
    EXPECT_TRUE(trusted.Required()) << "every file refused, as for a key file that cannot be read";
    // Has to hold before `keys[0]` is read below.
    ASSERT_EQ(trusted.keys.size(), 1u) << "the keys named for the run are still read";
    EXPECT_EQ(trusted.keys[0].file, key);
    // Without a key named, the folder's problem alone keeps the check on.
    EXPECT_TRUE(LoadInstalledKeys({}, notFound).Required());
    // A folder found and empty: nothing to trust, nothing wrong.
    const TTrustedKeys none = LoadInstalledKeys({}, [&dir] { return dir.File("none"); });
    EXPECT_TRUE(none.problems.empty());
    // With neither a key nor a problem the check is off; the call above shows that a problem
    // without a key is enough to turn it on.
    EXPECT_FALSE(none.Required());
}

}  // namespace
}  // namespace lumara::trust
