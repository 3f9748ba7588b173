// lumara-flash with trusted keys, against lumara-devsim: a file signed by Debian's own minisign is
// loaded exactly; a file refused for its signature never reaches a device; the record and --check
// say the verdict. (The Windows lane runs the same table against lumara-flash.exe.)

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "Firmware.h"
#include "FlashRig.h"
#include "Signer.h"

namespace lumara {
namespace {

using test::TFileKind;
using test::TFlashRig;
using test::TFlashTarget;
using Json = nlohmann::json;
using Lines = std::vector<std::string>;

const TFlashTarget& Target() {
    return TFlashTarget::FromEnvironment();
}

// One maker signs, another maker's key is not trusted (test::TSignedFiles).
class SignedFlashTest : public ::testing::Test, public test::TSignedFiles {
protected:
    void SetUp() override {
        file = rig.MakeFile(TFileKind::Good);
        SignByMaker(file);
    }

    std::string Arg(const std::string& path) const { return Target().FileArgument(path); }
    // The flasher's arguments: the key trusted, the ports, the file.
    Lines Args(const std::string& key, const Lines& ports, const Lines& more = {}) const {
        Lines args{"--trusted-key", Arg(key)};
        for (const auto& port : ports) {
            args.insert(args.end(), {"-p", port});
        }
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(Arg(file));
        return args;
    }
    std::vector<std::uint8_t> GoodImage() const {
        return test::ChainImage(test::PayloadsOf(TFileKind::Good));
    }
    std::string Opened() const {
        return "Открыт файл " + Arg(file) + " , прочитано " +
               std::to_string(std::filesystem::file_size(file)) + " байт";
    }

public:
    static std::string MakerId() { return Maker().KeyId(); }

protected:
    TFlashRig rig{Target()};
    std::string file;
};

TEST_F(SignedFlashTest, SignedFileIsLoadedExactlyWithItsKeyAndCommentLogged) {
    const std::string port = rig.AddDevice({}).port;
    const auto run = rig.RunFlash(Args(Maker().PublicKey(), {port}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.lines, (Lines{"Открываем " + port, MakerSignedLine(), Opened(), "Файл загружен.",
                                "Закрываем " + port}));
    rig.StopDevices();
    EXPECT_EQ(rig.Received(0), GoodImage());
}

// How the file is refused, and the message of the run's error line.
struct TRefusal {
    const char* name;
    bool trustOther;  // the other maker's key is the one trusted
    std::function<void(const std::string& file)> spoil;
    std::function<std::string(const std::string& file)> message;

    friend void PrintTo(const TRefusal& row, std::ostream* out) { *out << row.name; }
};

class RefusedFlashTest : public SignedFlashTest, public ::testing::WithParamInterface<TRefusal> {};

const TRefusal kRefusals[] = {
    {"OneDigitChanged", false,
     [](const std::string& file) {
         std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(10);
         f.put('F');  // inside the first block's payload (it was "0")
     },
     [](const std::string&) {
         return std::string(
             "подпись не сходится с файлом: файл изменён после того, как его подписали");
     }},
    {"AnotherMakersKey", true, [](const std::string&) {},
     [](const std::string&) {
         return "файл подписан ключом " + SignedFlashTest::MakerId() +
                ", которому здесь не доверяют";
     }},
    {"NoSignatureFile", false,
     [](const std::string& file) { std::filesystem::remove(file + ".minisig"); },
     [](const std::string& file) {
         return "файл не подписан: нет файла подписи " + Target().FileArgument(file) + ".minisig";
     }},
};

TEST_P(RefusedFlashTest, RefusedFileReachesNoDeviceAndEndsWithExitOne) {
    const std::string port = rig.AddDevice({}).port;
    GetParam().spoil(file);
    const auto run =
        rig.RunFlash(Args((GetParam().trustOther ? Other() : Maker()).PublicKey(), {port}));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.lines, (Lines{"Открываем " + port, "Ошибка: " + GetParam().message(file),
                                "Закрываем " + port}));
    rig.StopDevices();
    EXPECT_TRUE(rig.Received(0).empty());
}

INSTANTIATE_TEST_SUITE_P(Refused, RefusedFlashTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& row) { return std::string(row.param.name); });

// A key file that is not a key stops the program before any port is opened: a bench whose key
// is broken must not flash as if nothing were checked.
TEST_F(SignedFlashTest, KeyFileThatIsNotAKeyIsBadUsageAndNothingIsOpened) {
    const std::string port = rig.AddDevice({}).port;
    const auto run = rig.RunFlash(Args(file, {port}));
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find("файл ключа " + Arg(file) + " — не открытый ключ minisign: "),
              std::string::npos)
        << run.err;
    rig.StopDevices();
    EXPECT_TRUE(rig.Received(0).empty());
}

// With several ports and a report the file is checked once, before any port is opened, and
// every record says whose signature it carries.
TEST_F(SignedFlashTest, SeveralPortsAreCheckedOnceAndTheRecordsNameTheSigner) {
    const std::string first = rig.AddDevice({}).port;
    const std::string second = rig.AddDevice({}).port;
    const std::string report = rig.Path("report.jsonl");
    const auto run = rig.RunFlash(Args(Maker().PublicKey(), {first, second}, {"--report", report}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), MakerSignedLine()), 1) << run.out;
    EXPECT_EQ(run.lines.at(0), MakerSignedLine());
    rig.StopDevices();
    EXPECT_EQ(rig.Received(0), GoodImage());
    EXPECT_EQ(rig.Received(1), GoodImage());
    std::ifstream in(report);
    std::string line;
    int records = 0;
    while (std::getline(in, line)) {
        const Json record = Json::parse(line);
        EXPECT_EQ(record["signature"], "valid");
        EXPECT_EQ(record["signer"], Maker().KeyId());
        EXPECT_EQ(record["trusted_comment"], std::string(kComment));
        ++records;
    }
    EXPECT_EQ(records, 2);
}

TEST_F(SignedFlashTest, RefusedFileIsRecordedWithWhyAndNoPortIsOpened) {
    const std::string port = rig.AddDevice({}).port;
    const std::string report = rig.Path("report.jsonl");
    const auto run = rig.RunFlash(Args(Other().PublicKey(), {port}, {"--report", report}));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.lines, (Lines{"Ошибка: файл подписан ключом " + Maker().KeyId() +
                                ", которому здесь не доверяют"}));
    rig.StopDevices();
    EXPECT_TRUE(rig.Received(0).empty());
    const Json record = Json::parse(test::ReadWholeFile(report));
    EXPECT_EQ(record["signature"], "untrusted-key");
    EXPECT_EQ(record["signer"], Maker().KeyId());
    EXPECT_TRUE(record["trusted_comment"].is_null());
    EXPECT_EQ(record["result"], "failed");
}

// With a key trusted, a record says what was found of the signature also when the file was
// refused for something else: good for a broken chain found after it, not judged for a bad
// character found before it.
TEST_F(SignedFlashTest, RecordOfAFileRefusedForItsContentSaysWhatWasFoundOfItsSignature) {
    struct TRow {
        const char* text;  // none: the rig's file of a broken chain
        const char* signature;
        bool signer;
    };
    for (const TRow row :
         {TRow{nullptr, "valid", true}, TRow{"0003AABBZZ0000", "unknown", false}}) {
        SCOPED_TRACE(row.signature);
        file = row.text == nullptr ? rig.MakeFile(TFileKind::BrokenChain)
                                   : rig.Dir().Write("bad.hex", row.text);
        SignByMaker(file);
        const std::string port = rig.AddDevice({}).port;
        const std::string report = rig.Path(std::string(row.signature) + ".jsonl");
        const auto run = rig.RunFlash(Args(Maker().PublicKey(), {port}, {"--report", report}));
        EXPECT_EQ(run.status, 1) << run.err;
        rig.StopDevices();
        const Json record = Json::parse(test::ReadWholeFile(report));
        EXPECT_EQ(record["signature"], row.signature);
        EXPECT_EQ(record["signer"].is_null(), !row.signer);
    }
}

// A station checks its file once, at its start: a refused file ends it before it waits for any
// device, and a good one is flashed to each device that comes.
TEST_F(SignedFlashTest, StationChecksItsFileOnceAtItsStart) {
    const std::string port = rig.AddDevice({}).port;
    const auto refused = rig.RunFlash(
        Args(Other().PublicKey(), {port}, {"--station", "--settle", "0", "--count", "1"}));
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_EQ(refused.lines, (Lines{"Ошибка: файл подписан ключом " + Maker().KeyId() +
                                    ", которому здесь не доверяют"}));

    const auto loaded = rig.RunFlash(
        Args(Maker().PublicKey(), {port}, {"--station", "--settle", "0", "--count", "1"}));
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    ASSERT_GE(loaded.lines.size(), 2u) << loaded.out;
    EXPECT_EQ(loaded.lines[0], MakerSignedLine());
    EXPECT_EQ(std::count(loaded.lines.begin(), loaded.lines.end(), MakerSignedLine()), 1);
    EXPECT_EQ(loaded.lines.back(), "всего: загружено 1, с ошибкой 0");
    rig.StopDevices();
    EXPECT_EQ(rig.Received(0), GoodImage());
}

TEST_F(SignedFlashTest, CheckShowsTheVerdictWithoutAPort) {
    const auto good =
        rig.RunFlash({"--trusted-key", Arg(Maker().PublicKey()), "--check", Arg(file)});
    EXPECT_EQ(good.status, 0) << good.err;
    ASSERT_GE(good.lines.size(), 2u);
    EXPECT_EQ(good.lines[0], MakerSignedLine());
    EXPECT_EQ(good.lines[1], Opened());

    const auto refused =
        rig.RunFlash({"--trusted-key", Arg(Other().PublicKey()), "--check", Arg(file)});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.lines, (Lines{"Ошибка: файл подписан ключом " + Maker().KeyId() +
                                    ", которому здесь не доверяют"}));
}

}  // namespace
}  // namespace lumara
