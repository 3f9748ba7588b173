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

void ReadAndCheck(TOpenedImage& opened, const LogFn& log, const ReadFn& onRead = {}) {
    ReadImageFile(opened, log, onRead);
    CheckImageCharacters(*opened.image);
    CheckBlockChain(*opened.image);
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
                                     const ReadFn& onRead) {
    TOpenedImage opened = OpenImageFile(fileName);
    ReadAndCheck(opened, log, onRead);
    return {fileName, opened.charCount, std::move(opened.image)};
}

TRunResult RunUpdate(TSerialLink& link, TUpdateView& view) {
    return RunOnOpenLink(link, view, [&] {
        TOpenedImage opened = OpenImageFile(view.FileName());
        TStartButtonHeldOff startOff(view, [&opened] {
            opened.file.Close();
            opened.image.reset();
        });
        ReadAndCheck(
            opened, [&view](std::string_view line) { view.Log(line); },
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
