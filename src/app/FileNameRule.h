#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lumara::app {

// Tells whether a name (UTF-8) names an existing file.
using TFileExists = std::function<bool(const std::string& name)>;

// The firmware file name the file field gives for `text` (UTF-8): the whole text, unchanged, when
// it names an existing file; otherwise its first word. Words are separated by blanks and control
// characters; a double-quoted stretch belongs to the word it is in and loses its quotes, so
// "\"C:\\My files\\a.hex\" rest" gives C:\My files\a.hex. Empty when the text holds no word.
std::string FileNameFromText(std::string_view text, const TFileExists& exists);

// The field's text for a path chosen in the file dialog: wrapped in double quotes when it holds a
// blank and does not already begin with a double quote, otherwise the path itself.
std::string QuotedFileName(std::string_view path);

// A name the file dialog can start from: not empty and none of the characters < > " [ ] |.
bool IsValidFileName(std::string_view name);

}  // namespace lumara::app
