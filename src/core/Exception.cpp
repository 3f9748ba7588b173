/*
 * Picks the text to show for a caught error, and closes a message with a full stop for display.
 */
#include "Exception.h"

#include <new>

namespace lumara {

std::string ErrorMessage(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Exception*>(&error)) {
        return own->Message();
    }
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        return "Out of memory";
    }
    return error.what();
}

std::string WithFullStop(const std::string& message) {
    // Unsigned, so a UTF-8 byte such as 0xD0 counts as above '.'.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        return message + '.';
    }
    return message;
}

}  // namespace lumara
