/*
 * Supplies a fixed English text for ENOENT, number 2.
 */
#include "SystemTexts.h"

namespace lumara::test {

std::string MissingFileMessage() {
    return "System Error.  Code: 2.\nNo such file or directory";
}

}  // namespace lumara::test
