#include "UpdateRun.h"

#include <exception>

namespace lumara {
namespace {

// Holds the start button off while the run holds its image: disabled from construction; however
// the upload ends, `release` runs and the button is enabled again.
template <typename Release>
class TStartButtonHeldOff {
public:
    TStartButtonHeldOff(TUpdateView& view, Release release) : m_view(view), m_release(release) {
        m_view.SetStartEnabled(false);
    }
    ~TStartButtonHeldOff() {
        m_release();
        m_view.SetStartEnabled(true);
    }
    TStartButtonHeldOff(const TStartButtonHeldOff&) = delete;
    TStartButtonHeldOff& operator=(const TStartButtonHeldOff&) = delete;

private:
    TUpdateView& m_view;
    Release m_release;
};

// Reads the opened file and checks it: its characters (the reading stops at the first that is not
// a digit, so a signature could not be checked on the whole file), its signature when `trusted`
// requires one (on the very bytes read, which nothing reads again), then its chain. Returns whose
// signature it carries, when one was checked.
std::optional<trust::TSignatureVerdict> ReadAndCheck(TOpenedImage& opened,
                                                     const std::string& fileName, const LogFn& log,
                                                     const trust::TTrustedKeys& trusted,
                                                     const ReadFn& onRead = {}) {
    std::optional<trust::TSignatureVerdict> verdict;
    if (trusted.Required()) {
        trust::TSignatureCheck check(trusted, fileName);
        ReadImageFile(opened, log, [&](std::span<const char> bytes) {
            check.Add(bytes);
            if (onRead) {
                onRead(bytes);
            }
        });
        CheckImageCharacters(*opened.image);
        verdict = check.Finish();
        log(trust::SignedLine(*verdict));
    } else {
        ReadImageFile(opened, log, onRead);
        CheckImageCharacters(*opened.image);
    }
    CheckBlockChain(*opened.image);
    return verdict;
}

void Upload(TSerialLink& link, TUpdateView& view, const std::string& fileName,
            std::uint64_t charCount, const TFirmwareImage& image) {
    view.Log(FileOpenedLine(fileName, charCount));
    view.SetProgress(0);
    view.SetProgressMax(image.Size());
    view.ShowProgress();
    UploadImage(link, image, view);
}

// The frame of every run: opens the link and raises its lines, runs `loadAndUpload` inside the
// error trap, closes the link.
template <typename Body>
TRunResult RunOnOpenLink(TSerialLink& link, TUpdateView& view, Body loadAndUpload) {
    link.SetSynchronous();
    link.Open();
    view.Log(std::string(kOpeningLine) + link.Port());
    link.RaiseDtrRts();
    for (const std::string& note : link.TakeNotes()) {
        view.Log(note);
    }

    TRunResult result;
    try {
        loadAndUpload();
        view.Log(kDoneLine);
    } catch (const std::exception& error) {
        result = {TRunStatus::Failed, ErrorMessage(error)};
        view.Log(std::string(kErrorLine) + result.error);
    }

    link.Close();
    view.Log(std::string(kClosingLine) + link.Port());
    return result;
}

}  // namespace

std::string FileOpenedLine(const std::string& fileName, std::uint64_t charCount) {
    return "Открыт файл " + fileName + " , прочитано " + std::to_string(charCount) + " байт";
}

TCheckedFirmware LoadCheckedFirmware(const std::string& fileName, const LogFn& log,
                                     const trust::TTrustedKeys& trusted, const ReadFn& onRead) {
    TOpenedImage opened = OpenImageFile(fileName);
    auto signature = ReadAndCheck(opened, fileName, log, trusted, onRead);
    return {fileName, opened.charCount, std::move(opened.image), std::move(signature)};
}

TRunResult RunUpdate(TSerialLink& link, TUpdateView& view, const trust::TTrustedKeys& trusted) {
    return RunOnOpenLink(link, view, [&] {
        const std::string fileName = view.FileName();
        TOpenedImage opened = OpenImageFile(fileName);
        TStartButtonHeldOff startOff(view, [&opened] {
            opened.file.Close();
            opened.image.reset();
        });
        ReadAndCheck(
            opened, fileName, [&view](std::string_view line) { view.Log(line); }, trusted,
            [&view](std::span<const char> bytes) {
                if (!bytes.empty()) {
                    view.FileRead();
                }
            });
        Upload(link, view, view.FileName(), opened.charCount, *opened.image);
    });
}

TRunResult RunUpdate(TSerialLink& link, TUpdateView& view, const TCheckedFirmware& firmware) {
    return RunOnOpenLink(link, view, [&] {
        TStartButtonHeldOff startOff(view, [] {});
        Upload(link, view, firmware.fileName, firmware.charCount, *firmware.image);
    });
}

}  // namespace lumara
