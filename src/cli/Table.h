#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Console.h"
#include "TextWidth.h"

namespace lumara::cli {

// Columns two blanks apart, each padded to its width in display columns; the columns from
// `firstRight` on are right-aligned.
class TTableLayout {
public:
    TTableLayout(std::vector<std::size_t> widths, std::size_t firstRight)
        : m_widths(std::move(widths)), m_firstRight(firstRight) {}

    // The widths that fit every row.
    static TTableLayout Fitting(const std::vector<std::vector<std::string>>& rows,
                                std::size_t firstRight) {
        std::vector<std::size_t> widths(rows.empty() ? 0 : rows[0].size(), 0);
        for (const auto& row : rows) {
            for (std::size_t c = 0; c < row.size(); ++c) {
                widths[c] = std::max(widths[c], DisplayWidth(row[c]));
            }
        }
        return {std::move(widths), firstRight};
    }

    // Puts the row into `line` as one line, without trailing blanks.
    void Format(std::span<const std::string_view> cells, std::string& line) const {
        line.clear();
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const std::size_t have = DisplayWidth(cells[c]);
            const std::size_t fill = have < m_widths[c] ? m_widths[c] - have : 0;
            if (c > 0) {
                line.append(2, ' ');
            }
            if (c >= m_firstRight) {
                line.append(fill, ' ');
            }
            line.append(cells[c]);
            if (c < m_firstRight) {
                line.append(fill, ' ');
            }
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
    }

private:
    std::vector<std::size_t> m_widths;
    std::size_t m_firstRight;
};

// Prints the rows as a table, columns two blanks apart, those from `firstRight` on right-aligned.
void PrintTable(const std::vector<std::vector<std::string>>& rows, std::size_t firstRight,
                TConsole& console);

// A number with `decimals` digits after the point.
std::string Fixed(double value, int decimals);

// Decimal digits of `value`, at least 1.
inline std::size_t Digits(std::uint64_t value) {
    std::size_t digits = 1;
    for (; value >= 10; value /= 10) {
        ++digits;
    }
    return digits;
}

}  // namespace lumara::cli
