#include "Files.h"
#include "MetricsText.h"
#include "Process.h"

namespace lumara::test {

TPromtoolVerdict PromtoolCheck(const std::string& file) {
    TTempDir dir;
    // promtool reads the metrics on its stdin; its findings go to stderr.
    TProcess check({"sh", "-c", "promtool check metrics < \"$1\" 2>&1", "sh", file},
                   dir.File("out"));
    TPromtoolVerdict verdict;
    verdict.status = check.Wait();
    verdict.said = check.Out();
    return verdict;
}

}  // namespace lumara::test
