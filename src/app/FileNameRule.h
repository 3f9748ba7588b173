#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lumara::app {

// Tells whether a name (UTF-8) names an existing file, or an existing folder.
using TExists = std::function<bool(const std::string& name)>;

// The firmware file name the file field gives for `text` (UTF-8): the whole text, unchanged, when
// it names an existing file; otherwise its first word. Words are separated by blanks and control
// characters; a double-quoted stretch belongs to the word it is in and loses its quotes, so
// "\"C:\\My files\\a.hex\" rest" gives C:\My files\a.hex. Empty when the text holds no word.
std::string FileNameFromText(std::string_view text, const TExists& fileExists);

// The field's text for a path chosen in the file dialog: wrapped in double quotes when it holds a
// blank and does not already begin with a double quote, otherwise the path itself.
std::string QuotedFileName(std::string_view path);

// A name the file dialog can start from: not empty and none of the characters < > " [ ] |.
bool IsValidFileName(std::string_view name);

// The file dialog's title and its one filter, as the operator reads them.
inline constexpr std::string_view kFileDialogTitle = "Список";
inline constexpr std::string_view kFileFilterName = "Все файлы (*.*)";

// Where the file-open dialog starts, kept from one use of the file field's button to the next.
class TFileDialogPlace {
public:
    // `separators`: the characters that end a folder in a path on this platform ("/" or "\\/").
    explicit TFileDialogPlace(std::string separators) : m_separators(std::move(separators)) {}

    // Before the dialog opens, with the file name the field gives (FileNameFromText). A valid name
    // sets the name shown (empty when it ends in a separator) and, when its folder exists, the
    // folder; otherwise both stay as the previous use left them.
    void TakeFromField(std::string_view fileName, const TExists& folderExists);
    // After OK: the next use starts in the chosen file's folder, showing its name.
    void Chosen(std::string_view path);

    // The folder to start in (empty: the dialog's own choice) and the name to show.
    const std::string& Directory() const noexcept { return m_directory; }
    const std::string& FileName() const noexcept { return m_fileName; }

private:
    std::string m_separators;
    std::string m_directory;
    std::string m_fileName;
};

}  // namespace lumara::app
