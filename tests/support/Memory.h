#pragma once

#include <sys/types.h>

namespace lumara::test {

// The resident memory of a process in KiB, as /proc says it now (VmRSS); this process when `pid`
// is 0. -1 when it cannot be read.
long ResidentKiB(pid_t pid = 0);

}  // namespace lumara::test
