#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "FirmwareImage.h"
#include "Trust.h"
#include "Upload.h"
#include "link/SerialLink.h"

namespace lumara {

// Log texts of the update run.
inline constexpr std::string_view kOpeningLine = "Открываем ";
inline constexpr std::string_view kDoneLine = "Файл загружен.";
inline constexpr std::string_view kErrorLine = "Ошибка: ";
inline constexpr std::string_view kClosingLine = "Закрываем ";

// "Открыт файл <name> , прочитано <n> байт"
std::string FileOpenedLine(const std::string& fileName, std::uint64_t charCount);

// What the update run needs of the window. Every call comes on the run's own thread, but for
// FileRead, which comes on the run's worker thread when the view has a BlockPump.
class TUpdateView : public TUploadObserver {
public:
    // Appends one whole line to the log.
    virtual void Log(std::string_view line) = 0;
    // The firmware file name as the file field gives it; read twice per run.
    virtual std::string FileName() = 0;
    // Enables or disables the start button (and whatever must not change while an image is held).
    virtual void SetStartEnabled(bool enabled) = 0;
    // Progress bar: position, range 0 .. maximum, shown.
    virtual void SetProgressMax(std::uint64_t maximum) = 0;
    virtual void ShowProgress() = 0;
    // Called while the run reads the firmware file, after each piece of it (at most 128 KiB):
    // what it throws ends the reading and becomes the run's error (a request to stop, say).
    virtual void FileRead() {}
    // With a BlockPump the run opens the port, raises its lines, opens the file and reads it on a
    // worker thread of its own while the window takes its events: before each of those steps up
    // to the file's opening `true`, after it `false`. The port selector is to hold still
    // meanwhile (the link is being opened on it); the start button stays as it is. Once the file
    // is open the start button is held off (SetStartEnabled), and with it all that could change
    // the run.
    virtual void HoldStill(bool held) { static_cast<void>(held); }
};

// A firmware file read and checked once, to be uploaded to several devices.
struct TCheckedFirmware {
    std::string fileName;
    std::uint64_t charCount = 0;  // n, the file's length in characters
    std::shared_ptr<const TFirmwareImage> image;
    // Whose signature it carries; none when no key is trusted (nothing was checked).
    std::optional<trust::TSignatureVerdict> signature;
};

// Reads and checks the firmware file as the update run does: the short-read lines and, with
// `trusted` keys, the signature's line go to `log`, the file's bytes as read to `onRead` when one
// is given, and every failure the run would catch is thrown (EOSError, trust::ESignature,
// EImageCharacters, EImageStructure, std::bad_alloc). A good signature also goes to `signedBy`
// when one is given, as soon as it is found: a file refused after it (a broken chain) has it too.
TCheckedFirmware LoadCheckedFirmware(const std::string& fileName, const LogFn& log,
                                     const trust::TTrustedKeys& trusted, const ReadFn& onRead = {},
                                     std::optional<trust::TSignatureVerdict>* signedBy = nullptr);

enum class TRunStatus {
    Loaded,  // "Файл загружен." was logged
    Failed,  // an "Ошибка: " line was logged
};

// How a run ended, as its log says it.
struct TRunResult {
    TRunStatus status = TRunStatus::Loaded;
    // The message of the run's "Ошибка: " line, as logged after that prefix; empty when loaded.
    std::string error;

    bool Loaded() const noexcept { return status == TRunStatus::Loaded; }
};

// One update run, as a press of the start button makes it: opens `link`, raises DTR and RTS,
// loads and checks the firmware file, uploads it, and closes the link, logging every stage.
// When `trusted` requires it, the file is loaded only with a good signature by one of its keys,
// checked on the bytes as they are read, before the file's characters and chain, and logged in
// one line (trust::SignedLine); a refused file sends nothing. Every error from reading the file
// to the last block becomes one "Ошибка: " line and the link is still closed. An error while
// opening the link or raising its lines is not caught: it leaves the run with no log line of its
// own (the link then stays as it was left).
TRunResult RunUpdate(TSerialLink& link, TUpdateView& view, const trust::TTrustedKeys& trusted);

// The same run with the firmware already read and checked: the file-opened line names
// firmware.fileName, and the link is opened, the image uploaded and the link closed as above.
TRunResult RunUpdate(TSerialLink& link, TUpdateView& view, const TCheckedFirmware& firmware);

}  // namespace lumara
