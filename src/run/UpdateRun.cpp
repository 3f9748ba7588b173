#include "UpdateRun.h"

#include <exception>
#include <vector>

#include "BlockThread.h"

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
        // Release comes first, so the button is still off while the image is being dropped.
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
std::optional<trust::TSignatureVerdict> ReadAndCheck(
    TOpenedImage& opened, const std::string& fileName, const LogFn& log,
    const trust::TTrustedKeys& trusted, const ReadFn& onRead = {},
    std::optional<trust::TSignatureVerdict>* signedBy = nullptr) {
    std::optional<trust::TSignatureVerdict> verdict;
    if (trusted.Required()) {
        trust::TSignatureCheck check(trusted, fileName, opened.charCount);
        ReadImageFile(opened, log, [&](std::span<const char> bytes) {
            check.Add(bytes);
            if (onRead) {
                onRead(bytes);
            }
        });
        CheckImageCharacters(*opened.image);
        verdict = check.Finish();
        if (signedBy != nullptr) {
            *signedBy = verdict;
        }
        log(trust::SignedLine(*verdict));
    } else {
        ReadImageFile(opened, log, onRead);
        CheckImageCharacters(*opened.image);
    }
    CheckBlockChain(*opened.image);
    return verdict;
}

// The steps before the upload that may take long (opening a port behind a device server, a file on
// a slow share): on a worker thread while the window takes its events, as the blocks go, the
// window holding still meanwhile; without a pump on the run's thread, as they are.
class TSteps {
public:
    explicit TSteps(TUpdateView& view) : m_view(view), m_worker(view.BlockPump()) {}

    // Runs `step` to its end and throws what it threw, the window holding still meanwhile.
    template <typename Step>
    void Run(Step&& step) {
        if (m_view.BlockPump() == nullptr) {
            step();
            return;
        }
        struct THeld {
            TUpdateView& view;
            explicit THeld(TUpdateView& v) : view(v) { view.HoldStill(true); }
            ~THeld() { view.HoldStill(false); }
        } held(m_view);
        m_worker.Run(std::forward<Step>(step));
    }
    // The same once the start button is held off, which holds the window still already.
    template <typename Step>
    void RunHeldOff(Step&& step) {
        if (m_view.BlockPump() == nullptr) {
            step();
            return;
        }
        m_worker.Run(std::forward<Step>(step));
    }

private:
    TUpdateView& m_view;
    TBlockThread m_worker;
};

// Log lines of a step on the worker thread, logged on the run's thread once it has ended (also
// when it failed: they come before its error line).
class TLinesHeld {
public:
    explicit TLinesHeld(TUpdateView& view) : m_view(view) {}
    ~TLinesHeld() { Flush(); }
    TLinesHeld(const TLinesHeld&) = delete;
    TLinesHeld& operator=(const TLinesHeld&) = delete;

    LogFn Log() {
        if (m_view.BlockPump() == nullptr) {
            return [this](std::string_view line) { m_view.Log(line); };
        }
        return [this](std::string_view line) { m_lines.emplace_back(line); };
    }
    void Flush() noexcept {
        try {
            for (const auto& line : m_lines) {
                m_view.Log(line);
            }
        } catch (...) {
            // A window that cannot take a line loses it; the run's own error says what failed.
        }
        m_lines.clear();
    }

private:
    TUpdateView& m_view;
    std::vector<std::string> m_lines;
};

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
    TSteps steps(view);
    link.SetSynchronous();
    steps.Run([&link] { link.Open(); });
    view.Log(std::string(kOpeningLine) + link.Port());
    steps.Run([&link] { link.RaiseDtrRts(); });
    for (const std::string& note : link.TakeNotes()) {
        view.Log(note);
    }

    TRunResult result;
    try {
        loadAndUpload(steps);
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
    // For "a.hex" and 1200 this gives "Открыт файл a.hex , прочитано 1200 байт".
    return "Открыт файл " + fileName + " , прочитано " + std::to_string(charCount) + " байт";
}

TCheckedFirmware LoadCheckedFirmware(const std::string& fileName, const LogFn& log,
                                     const trust::TTrustedKeys& trusted, const ReadFn& onRead,
                                     std::optional<trust::TSignatureVerdict>* signedBy) {
    TOpenedImage opened = OpenImageFile(fileName);
    auto signature = ReadAndCheck(opened, fileName, log, trusted, onRead, signedBy);
    return {fileName, opened.charCount, std::move(opened.image), std::move(signature)};
}

TRunResult RunUpdate(TSerialLink& link, TUpdateView& view, const trust::TTrustedKeys& trusted) {
    return RunOnOpenLink(link, view, [&](TSteps& steps) {
        const std::string fileName = view.FileName();
        TOpenedImage opened;
        steps.Run([&] { opened = OpenImageFile(fileName); });
        TStartButtonHeldOff startOff(view, [&opened] {
            opened.file.Close();
            opened.image.reset();
        });
        {
            TLinesHeld lines(view);
            steps.RunHeldOff([&, log = lines.Log()] {
                ReadAndCheck(opened, fileName, log, trusted, [&view](std::span<const char> bytes) {
                    if (!bytes.empty()) {
                        view.FileRead();
                    }
                });
            });
        }
        Upload(link, view, view.FileName(), opened.charCount, *opened.image);
    });
}

TRunResult RunUpdate(TSerialLink& link, TUpdateView& view, const TCheckedFirmware& firmware) {
    return RunOnOpenLink(link, view, [&](TSteps&) {
        TStartButtonHeldOff startOff(view, [] {});
        Upload(link, view, firmware.fileName, firmware.charCount, *firmware.image);
    });
}

}  // namespace lumara
