#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace lumara {

// One code point of UTF-8 text starting at `at` (before the text's end); `length` receives its
// byte count. A byte that does not start a well-formed sequence stands for itself, one byte long.
char32_t DecodeUtf8(std::string_view text, std::size_t at, std::size_t& length);

// Width of a UTF-8 text in terminal columns (one per code point).
std::size_t DisplayWidth(std::string_view text);

// The first `count` code points of a UTF-8 text (the whole text when it has fewer).
std::string_view FirstCodePoints(std::string_view text, std::size_t count);

// How wide a UTF-8 text is shown: terminal columns (DisplayWidth), or a font's pixels in a window.
using TTextWidth = std::function<std::size_t(std::string_view text)>;

// The text at most `width` wide as `measure` measures it. When it does not fit, what is cut is
// taken from its middle and replaced by "…", keeping as much of both ends as fits (the start one
// code point more when the two cannot be equal): "/dev/serial/by-i…RT_A10KZ3-if00-p". Empty when
// not even "…" fits. `measure` is taken to grow with the text.
std::string ShortenInTheMiddle(std::string_view text, std::size_t width,
                               const TTextWidth& measure = DisplayWidth);

}  // namespace lumara
