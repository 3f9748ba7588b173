// The maker's signature on a firmware file, signed by Debian's own minisign: the update run loads a
// file only with a good signature by a trusted key, and a refused file sends nothing.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "FakeLink.h"
#include "Files.h"
#include "Firmware.h"
#include "RecordingView.h"
#include "Signer.h"
#include "Trust.h"
#include "UpdateRun.h"

namespace lumara {
namespace {

using Lines = std::vector<std::string>;

// Three blocks: payloads of 3, 0 and 2 bytes.
constexpr std::string_view kFirmware = "0003AABBCC00000002DDEE";
using test::TSignedFiles;

// One maker signs, another maker's key is not trusted (test::TSignedFiles).
class SignatureFixture : public ::testing::Test, public test::TSignedFiles {
public:
    std::string SignedFile(std::string_view content = kFirmware, bool legacy = false) {
        const std::string file = dir.Write("fw.hex", std::string(content));
        SignByMaker(file, legacy);
        return file;
    }
    trust::TTrustedKeys Trusting(const std::string& keyFile) {
        return trust::LoadTrustedKeys("", {keyFile});
    }

    test::TTempDir dir;
};

class SignedRunTest : public SignatureFixture {
protected:
    TRunResult Run(const std::string& file, const trust::TTrustedKeys& trusted) {
        view.fileName = file;
        return RunUpdate(link, view, trusted);
    }
    std::string Opened() const { return FileOpenedLine(view.fileName, kFirmware.size()); }
    // The line as the operator reads it (TSignedFiles).
    std::string Signed() const { return MakerSignedLine(); }

    test::TFakeLink link;
    test::TRecordingView view;
};

TEST_F(SignedRunTest, GoodSignatureLoadsTheFileAndNamesItsKeyAndComment) {
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy form" : "prehashed form");
        link = {};
        view.log.clear();
        const std::string file = SignedFile(kFirmware, legacy);
        const TRunResult result = Run(file, Trusting(Maker().PublicKey()));
        EXPECT_TRUE(result.Loaded()) << result.error;
        EXPECT_EQ(view.log, (Lines{"Открываем COM1", Signed(), Opened(), "Файл загружен.",
                                   "Закрываем COM1"}));
        ASSERT_EQ(link.sends.size(), 3u);
        EXPECT_EQ(test::HexText(link.sends[0]), "0003AABBCC");
        EXPECT_EQ(test::HexText(link.sends[2]), "0002DDEE");
    }
}

// How a file is spoilt, and the whole message its run ends with.
struct TRefusedCase {
    const char* name;
    // Spoils the signed file (or its signature, or the key); returns the keys the run trusts.
    std::function<trust::TTrustedKeys(SignatureFixture&, const std::string& file)> spoil;
    std::function<std::string(const std::string& file)> message;
};

void Replace(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string KeyOf(const test::TSigner& signer) {
    return signer.KeyId();
}

class RefusedRunTest : public SignedRunTest, public ::testing::WithParamInterface<TRefusedCase> {
public:
    static trust::TTrustedKeys Maker(SignatureFixture& f) {
        return trust::LoadTrustedKeys("", {f.Maker().PublicKey()});
    }
};

const TRefusedCase kRefused[] = {
    {"OneDigitChanged",
     [](SignatureFixture& f, const std::string& file) {
         Replace(file, "0003AABBCD00000002DDEE");
         return RefusedRunTest::Maker(f);
     },
     [](const std::string&) {
         return std::string(
             "подпись не сходится с файлом: файл изменён после того, как его подписали");
     }},
    {"OneDigitChangedInTheLegacyForm",
     [](SignatureFixture& f, const std::string& file) {
         f.SignedFile(kFirmware, true);
         Replace(file, "0003AABBCC00000002DDEF");
         return RefusedRunTest::Maker(f);
     },
     [](const std::string&) {
         return std::string(
             "подпись не сходится с файлом: файл изменён после того, как его подписали");
     }},
    {"TrustedCommentChanged",
     [](SignatureFixture& f, const std::string& file) {
         std::string text = test::ReadWholeFile(file + ".minisig");
         const std::string version = "версия 2.4";
         text.replace(text.find(version), version.size(), "версия 2.5");
         Replace(file + ".minisig", text);
         return RefusedRunTest::Maker(f);
     },
     [](const std::string&) {
         return std::string("подпись не сходится: её доверенный комментарий изменён после подписи");
     }},
    {"AnotherMakersKey",
     [](SignatureFixture&, const std::string&) {
         return trust::LoadTrustedKeys("", {TSignedFiles::Other().PublicKey()});
     },
     [](const std::string&) {
         return "файл подписан ключом " + KeyOf(TSignedFiles::Maker()) +
                ", которому здесь не доверяют";
     }},
    {"NoSignatureFile",
     [](SignatureFixture& f, const std::string& file) {
         std::filesystem::remove(file + ".minisig");
         return RefusedRunTest::Maker(f);
     },
     [](const std::string& file) {
         return "файл не подписан: нет файла подписи " + file + ".minisig";
     }},
    {"TruncatedSignatureFile",
     [](SignatureFixture& f, const std::string& file) {
         const std::string text = test::ReadWholeFile(file + ".minisig");
         Replace(file + ".minisig", text.substr(0, text.find("\ntrusted comment: ") + 1));
         return RefusedRunTest::Maker(f);
     },
     [](const std::string& file) {
         return "файл подписи " + file + ".minisig повреждён: нет строки «trusted comment: »";
     }},
    {"GarbageSignatureFile",
     [](SignatureFixture& f, const std::string& file) {
         Replace(file + ".minisig", "untrusted comment: x\nэто не подпись\n");
         return RefusedRunTest::Maker(f);
     },
     [](const std::string& file) {
         return "файл подписи " + file + ".minisig повреждён: строка подписи не в base64";
     }},
    {"SignatureFileOfAGigabyte",
     [](SignatureFixture& f, const std::string& file) {
         // Sparse: it takes no room, and is refused without being read.
         EXPECT_EQ(::truncate((file + ".minisig").c_str(), off_t{1} << 30), 0);
         return RefusedRunTest::Maker(f);
     },
     [](const std::string& file) {
         return "файл подписи " + file + ".minisig повреждён: больше 65536 байт";
     }},
    {"SignatureFileThatIsAFolder",
     [](SignatureFixture& f, const std::string& file) {
         std::filesystem::remove(file + ".minisig");
         std::filesystem::create_directory(file + ".minisig");
         return RefusedRunTest::Maker(f);
     },
     [](const std::string& file) {
         return "файл подписи " + file + ".minisig не читается: не обычный файл";
     }},
    {"KeyFileThatIsNotAKey",
     [](SignatureFixture&, const std::string& file) { return trust::LoadTrustedKeys("", {file}); },
     [](const std::string& file) {
         return "файл ключа " + file +
                " — не открытый ключ minisign: первая строка не "
                "начинается с «untrusted comment: »";
     }},
};

TEST_P(RefusedRunTest, FileIsRefusedWithItsReasonAndTheDeviceGetsNothing) {
    const std::string file = SignedFile();
    const trust::TTrustedKeys trusted = GetParam().spoil(*this, file);
    const TRunResult result = Run(file, trusted);
    EXPECT_FALSE(result.Loaded());
    EXPECT_EQ(result.error, GetParam().message(file));
    EXPECT_EQ(view.log,
              (Lines{"Открываем COM1", "Ошибка: " + GetParam().message(file), "Закрываем COM1"}));
    EXPECT_TRUE(link.sends.empty());
    EXPECT_FALSE(view.progressShown);
    EXPECT_EQ(view.startEnabled.empty() ? true : view.startEnabled.back(), true);
}

INSTANTIATE_TEST_SUITE_P(Spoilt, RefusedRunTest, ::testing::ValuesIn(kRefused),
                         [](const auto& row) { return std::string(row.param.name); });

// With no key trusted nothing is looked at: the log is the run's as it always was, whatever lies
// beside the file.
TEST_F(SignedRunTest, WithNoKeyTrustedTheSignatureIsNotLookedAt) {
    const std::string file = SignedFile("0003AABBCD00000002DDEE");  // signed, then changed
    Replace(file, "0003AABBCD00000002DDEF");
    const TRunResult result = Run(file, trust::TTrustedKeys{});
    EXPECT_TRUE(result.Loaded());
    EXPECT_EQ(view.log, (Lines{"Открываем COM1", Opened(), "Файл загружен.", "Закрываем COM1"}));
    EXPECT_EQ(link.sends.size(), 3u);
}

// A signed file of a bad character is refused for that character: the reading stops there, and
// the signature is not taken for one that does not match.
TEST_F(SignedRunTest, SignedFileOfABadCharacterIsRefusedForIt) {
    const std::string file = SignedFile("0003AABBCC0000 002DDEE");
    Run(file, Trusting(Maker().PublicKey()));
    EXPECT_EQ(view.log, (Lines{"Открываем COM1", "Ошибка: недопустимые символы в файле, позиция 15",
                               "Закрываем COM1"}));
    EXPECT_TRUE(link.sends.empty());
}

// A file that is signed and whose chain is broken is refused for its chain, after its signature.
TEST_F(SignedRunTest, SignedFileIsStillCheckedForItsChain) {
    const std::string file = SignedFile("0005AABB");
    Run(file, Trusting(Maker().PublicKey()));
    EXPECT_EQ(view.log, (Lines{"Открываем COM1", Signed(), "Ошибка: нарушение структуры файла",
                               "Закрываем COM1"}));
    EXPECT_TRUE(link.sends.empty());
}

TEST_F(SignatureFixture, FolderOfKeysTakesEveryPubFileAndSaysWhichCannotBeTaken) {
    const std::filesystem::path folder = dir.Path() / "trusted-keys";
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(Maker().PublicKey(), folder / "maker.pub");
    std::filesystem::copy_file(Other().PublicKey(), folder / "README.txt");  // not a .pub: left
    Replace((folder / "broken.pub").string(), "untrusted comment: x\nRWQ=\n");

    const trust::TTrustedKeys trusted = trust::LoadTrustedKeys(folder.string());
    ASSERT_EQ(trusted.keys.size(), 1u);
    EXPECT_EQ(trust::KeyIdText(trusted.keys[0].key.id), Maker().KeyId());
    // A key saved under another name is not taken, and not passed over without a word either.
    EXPECT_EQ(trusted.problems,
              (Lines{"в папке доверенных ключей лежит " + (folder / "README.txt").string() +
                         ": это не открытый ключ minisign (.pub), уберите его или переименуйте",
                     "файл ключа " + (folder / "broken.pub").string() +
                         " — не открытый ключ minisign: строка ключа: 2 байт вместо 42"}));
    EXPECT_TRUE(trusted.Required());

    // A folder that is not there trusts nothing, and a run then checks nothing.
    const trust::TTrustedKeys none = trust::LoadTrustedKeys((dir.Path() / "nowhere").string());
    EXPECT_TRUE(none.keys.empty());
    EXPECT_TRUE(none.problems.empty());
    EXPECT_FALSE(none.Required());
}

// A folder meant for the keys and not one (a file, a link to nothing), and two different keys
// under one key id: each said, never taken for no keys at all.
TEST_F(SignatureFixture, WhatCannotBeTakenForTheKeysIsSaidAndTrustsNothingLess) {
    const std::string file = dir.Write("trusted-keys", "not a folder");
    EXPECT_TRUE(trust::LoadTrustedKeys(file).Required());
    EXPECT_EQ(trust::LoadTrustedKeys(file).problems.size(), 1u);

    const std::filesystem::path link = dir.Path() / "keys-link";
    std::filesystem::create_symlink(dir.Path() / "gone", link);
    const trust::TTrustedKeys dangling = trust::LoadTrustedKeys(link.string());
    EXPECT_EQ(dangling.problems, (Lines{"папка доверенных ключей " + link.string() +
                                        " не читается: ссылка ведёт в никуда"}));

    // The maker's id with another key: a character of the key's part of the line changed.
    std::string text = test::ReadWholeFile(Maker().PublicKey());
    const std::size_t line = text.find('\n') + 1;
    text[line + 30] = text[line + 30] == 'A' ? 'B' : 'A';
    const std::string forged = dir.Write("forged.pub", text);
    const trust::TTrustedKeys both = trust::LoadTrustedKeys("", {Maker().PublicKey(), forged});
    ASSERT_EQ(both.problems.size(), 1u);
    EXPECT_EQ(both.problems[0], "ключи " + Maker().PublicKey() + " и " + forged +
                                    " разные, а номер у них один: " + Maker().KeyId());
    // The same key twice is one key.
    const trust::TTrustedKeys twice =
        trust::LoadTrustedKeys("", {Maker().PublicKey(), Maker().PublicKey()});
    EXPECT_TRUE(twice.problems.empty());
    EXPECT_EQ(twice.keys.size(), 1u);
}

// A signature file that is a FIFO is refused without waiting for a writer; a key file too.
TEST_F(SignedRunTest, FifoForASignatureOrAKeyIsRefusedWithoutWaiting) {
    const std::string file = dir.Write("fw.hex", std::string(kFirmware));
    ASSERT_EQ(::mkfifo((file + ".minisig").c_str(), 0600), 0);
    Run(file, Trusting(Maker().PublicKey()));
    EXPECT_EQ(view.log,
              (Lines{"Открываем COM1",
                     "Ошибка: файл подписи " + file + ".minisig не читается: не обычный файл",
                     "Закрываем COM1"}));
    const std::string fifoKey = (dir.Path() / "key.pub").string();
    ASSERT_EQ(::mkfifo(fifoKey.c_str(), 0600), 0);
    EXPECT_EQ(trust::LoadTrustedKeys("", {fifoKey}).problems,
              (Lines{"файл ключа " + fifoKey + " не читается: не обычный файл"}));
}

// minisign's legacy form for files up to the size libgcrypt takes whole; a larger file is
// refused with what to do, and nothing breaks.
TEST_F(SignedRunTest, LegacySignatureOfALargeFileIsRefusedWithWhatToDo) {
    const std::vector<std::size_t> fits{trust::kMaxLegacySigned / 2 - 2};
    std::string largest = test::HexText(test::ChainImage(fits));
    ASSERT_EQ(largest.size(), trust::kMaxLegacySigned);
    const std::string file = SignedFile(largest, true);
    EXPECT_TRUE(Run(file, Trusting(Maker().PublicKey())).Loaded()) << view.log.back();

    const std::vector<std::size_t> larger{40000};
    const std::string big = SignedFile(test::HexText(test::ChainImage(larger)), true);
    link = {};
    view.log.clear();
    const TRunResult result = Run(big, Trusting(Maker().PublicKey()));
    EXPECT_EQ(result.error,
              "файл подписан подписью старого вида (minisign -l), а она проверяется "
              "только у файлов до 61440 байт: этот в 80004 байт нужно подписать "
              "заново без -l");
    EXPECT_TRUE(link.sends.empty());
}

// The trusted comment stays one line in the log whatever it holds.
TEST_F(SignedRunTest, TrustedCommentThatWouldBreakTheLineIsShownOnOne) {
    const std::string file = dir.Write("fw.hex", std::string(kFirmware));
    Maker().Sign(file, "ЛУМАРА-М\u2028версия\u202E 2.4");
    Run(file, Trusting(Maker().PublicKey()));
    ASSERT_GE(view.log.size(), 2u);
    EXPECT_EQ(view.log[1],
              "Подпись производителя верна: ключ " + Maker().KeyId() + ", «ЛУМАРА-М версия  2.4»");
}

}  // namespace
}  // namespace lumara
