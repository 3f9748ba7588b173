/*
 * Formats numbers and prints tables, measuring all rows before the first line goes out.
 */
#include "Table.h"

#include <cstdio>

namespace lumara::cli {

std::string Fixed(double value, int decimals) {
    char text[32];
    // Text past 31 characters is cut.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void PrintTable(const std::vector<std::vector<std::string>>& rows, std::size_t firstRight,
                TConsole& console) {
    // The first row sets the column count, so no later row may have more cells.
    const TTableLayout layout = TTableLayout::Fitting(rows, firstRight);
    std::string line;
    for (const auto& row : rows) {
        const std::vector<std::string_view> cells(row.begin(), row.end());
        layout.Format(cells, line);
        console.Line(line);
    }
}

}  // namespace lumara::cli
