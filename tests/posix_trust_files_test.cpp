// OpenRegularFile's reason for a file that cannot be opened, in a program of its own: its
// operator new sets errno on every allocation, as an allocator may, so that a reason read after
// an allocation rather than straight after the failing call names the allocator's errno.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files.h"
#include "OSErrorText.h"
#include "Trust.h"
#include "TrustFiles.h"

void* operator new(std::size_t size) {
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    errno = EDOM;
    return memory;
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace lumara::trust {
namespace {

// Every descriptor the process may have taken, until the limit is reached (and given back).
class TDescriptorsTaken {
public:
    TDescriptorsTaken() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) {
            taken_.push_back(fd);
        }
    }
    ~TDescriptorsTaken() {
        for (const int fd : taken_) {
            ::close(fd);
        }
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    TDescriptorsTaken(const TDescriptorsTaken&) = delete;
    TDescriptorsTaken& operator=(const TDescriptorsTaken&) = delete;

private:
    rlimit saved_{};
    std::vector<int> taken_;
};

TEST(PosixTrustFilesTest, ReasonIsTheOpensOwnWhenNoDescriptorIsLeft) {
    const test::TTempDir dir;
    const std::string path = dir.Write("key.pub", "untrusted comment: minisign public key\n");
    std::string reason;
    {
        const TDescriptorsTaken taken;
        try {
            OpenRegularFile(path);
            ADD_FAILURE() << "opened with no descriptor left";
        } catch (const ENoSuchFile&) {
            ADD_FAILURE() << "no descriptor left taken for no such file";
        } catch (const Exception& error) {
            reason = error.what();
        }
    }
    EXPECT_EQ(reason, TrimSystemText(std::strerror(EMFILE)));
}

}  // namespace
}  // namespace lumara::trust
