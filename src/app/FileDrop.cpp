/*
 * Decides whether a drop on the window may fill the file field.
 */
#include "FileDrop.h"

namespace lumara::app {

std::optional<std::string> DroppedFileText(bool running, const std::vector<std::string>& paths,
                                           const TExists& fileExists) {
    // The count is tested first because front() needs a non-empty list.
    if (running || paths.size() != 1 || paths.front().empty() || !fileExists(paths.front())) {
        return std::nullopt;
    }
    return QuotedFileName(paths.front());
}

}  // namespace lumara::app
