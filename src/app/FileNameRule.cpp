/*
 * Turns the file field's text into a file name and back, and tracks where the file dialog starts.
 * TFileDialogPlace takes the field's name before the dialog opens and the chosen path afterwards,
 * so its folder and name carry over between uses.
 */
#include "FileNameRule.h"

namespace lumara::app {
namespace {

// Blanks and control characters; UTF-8 continuation and lead bytes are all above 0x7F.
bool IsSeparator(char c) {
    // Without the cast, UTF-8 bytes would be negative where char is signed and would count as
    // separators.
    return static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

std::string FileNameFromText(std::string_view text, const TExists& fileExists) {
    // Trying the whole text first lets an unquoted path with blanks work when the file exists.
    if (!text.empty() && fileExists(std::string(text))) {
        return std::string(text);
    }
    std::size_t i = 0;
    while (i < text.size() && IsSeparator(text[i])) {
        ++i;
    }
    std::string word;
    bool quoted = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // Quotes only toggle the state, so an unclosed one takes everything up to the end of
            // the text.
            quoted = !quoted;
        } else if (!quoted && IsSeparator(c)) {
            break;
        } else {
            word += c;
        }
    }
    return word;
}

std::string QuotedFileName(std::string_view path) {
    if (path.find(' ') != std::string_view::npos && !path.starts_with('"')) {
        return '"' + std::string(path) + '"';
    }
    return std::string(path);
}

bool IsValidFileName(std::string_view name) {
    return !name.empty() && name.find_first_of("<>\"[]|") == std::string_view::npos;
}

void TFileDialogPlace::TakeFromField(std::string_view fileName, const TExists& folderExists) {
    if (!IsValidFileName(fileName)) {
        return;
    }
    const std::size_t cut = fileName.find_last_of(m_separators) + 1;  // 0 without a folder
    const std::string folder(fileName.substr(0, cut));
    if (!folder.empty() && folderExists(folder)) {
        m_directory = folder;
    }
    m_fileName = std::string(fileName.substr(cut));
}

void TFileDialogPlace::Chosen(std::string_view path) {
    const std::size_t separator = path.find_last_of(m_separators);
    if (separator == std::string_view::npos) {
        m_fileName = std::string(path);
        return;
    }
    // The folder without its closing separator, except a root folder ("/", "C:\").
    const bool root = separator == 0 || (separator == 2 && path[1] == ':');
    // "/home/a.hex" gives "/home", while "C:\a.hex" has its separator at index 2 and keeps "C:\".
    m_directory = std::string(path.substr(0, root ? separator + 1 : separator));
    m_fileName = std::string(path.substr(separator + 1));
}

}  // namespace lumara::app
