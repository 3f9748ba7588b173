#pragma once

#include <string>

namespace lumara::test {

// What this platform's system error says of a file that does not exist: the message of the
// EOSError that OpenImageFile raises for it.
std::string MissingFileMessage();

}  // namespace lumara::test
