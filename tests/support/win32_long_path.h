#pragma once

#include <cstddef>
#include <string>

#include "Files.h"

namespace lumara::test {

// Makes folders nested in `dir` until the innermost one's whole path is at least `length`
// characters long (past MAX_PATH, the longest plain path: they are made through the "\\?\" form)
// and returns that path in its plain form, as Explorer or a file dialog would give it.
std::wstring DeepFolder(const TTempDir& dir, std::size_t length);

}  // namespace lumara::test
