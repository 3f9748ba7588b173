#include "UpdateRun.h"

#include <exception>

#include "FirmwareImage.h"

namespace lumara {
namespace {

// Holds the image for the upload; however the upload ends, the image is released and the start
// button enabled again.
class TImageGuard {
public:
    TImageGuard(TOpenedImage& opened, TUpdateView& view) : m_opened(opened), m_view(view) {
        m_view.SetStartEnabled(false);
    }
    ~TImageGuard() {
        m_opened.file.Close();
        m_opened.image.reset();
        m_view.SetStartEnabled(true);
    }
    TImageGuard(const TImageGuard&) = delete;
    TImageGuard& operator=(const TImageGuard&) = delete;

private:
    TOpenedImage& m_opened;
    TUpdateView& m_view;
};

void LoadAndUpload(TSerialLink& link, TUpdateView& view) {
    TOpenedImage opened = OpenImageFile(view.FileName());
    {
        TImageGuard guard(opened, view);
        ReadImageFile(opened, [&view](std::string_view line) { view.Log(line); });
        const TFirmwareImage& image = *opened.image;
        CheckImageCharacters(image);
        CheckBlockChain(image);
        view.Log(FileOpenedLine(view.FileName(), opened.charCount));
        view.SetProgress(0);
        view.SetProgressMax(image.Size());
        view.ShowProgress();
        UploadImage(link, image, view);
    }
    view.Log(kDoneLine);
}

}  // namespace

std::string FileOpenedLine(const std::string& fileName, std::uint64_t charCount) {
    return "Открыт файл " + fileName + " , прочитано " + std::to_string(charCount) + " байт";
}

TRunResult RunUpdate(TSerialLink& link, TUpdateView& view) {
    link.SetSynchronous();
    link.Open();
    view.Log(std::string(kOpeningLine) + link.Port());
    link.RaiseDtrRts();

    TRunResult result = TRunResult::Loaded;
    try {
        LoadAndUpload(link, view);
    } catch (const std::exception& error) {
        result = TRunResult::Failed;
        view.Log(std::string(kErrorLine) + ErrorMessage(error));
    }

    link.Close();
    view.Log(std::string(kClosingLine) + link.Port());
    return result;
}

}  // namespace lumara
