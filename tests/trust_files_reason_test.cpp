// OpenRegularFile's reason for a file that cannot be opened, in a program of its own: its
// operator new sets errno and the thread's last error on every allocation, as an allocator may,
// so that a reason read after an allocation rather than straight after the failing call names
// the allocator's error.
#ifdef _WIN32
#include "win32_api.h"
#include "win32_os_error.h"
#include "win32_text.h"
#else
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "OSErrorText.h"
#endif

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "Files.h"
#include "Trust.h"
#include "TrustFiles.h"

void* operator new(std::size_t size) {
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    errno = EDOM;
#ifdef _WIN32
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
#endif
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

// The reason OpenRegularFile gives for `path`; fails the test when it opens it, or takes it for
// no such file.
std::string ReasonNotOpened(const std::string& path) {
    try {
        OpenRegularFile(path);
        ADD_FAILURE() << "opened " << path;
    } catch (const ENoSuchFile&) {
        ADD_FAILURE() << path << " taken for no such file";
    } catch (const Exception& error) {
        return error.what();
    }
    return {};
}

#ifdef _WIN32

// The file held open by another handle that shares nothing.
class TFileHeld {
public:
    explicit TFileHeld(const std::string& path)
        : m_handle(::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, 0, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~TFileHeld() {
        if (m_handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(m_handle);
        }
    }
    TFileHeld(const TFileHeld&) = delete;
    TFileHeld& operator=(const TFileHeld&) = delete;
    bool Held() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

TEST(TrustFilesReasonTest, ReasonIsTheOpensOwnForAFileHeldByAnother) {
    const test::TTempDir dir;
    const std::string path = dir.Write("key.pub", "untrusted comment: minisign public key\n");
    const TFileHeld held(path);
    ASSERT_TRUE(held.Held());
    EXPECT_EQ(ReasonNotOpened(path), Win32ErrorText(ERROR_SHARING_VIOLATION));
}

#else

// Every descriptor the process may have taken, until the limit is reached (and given back).
class TDescriptorsTaken {
public:
    TDescriptorsTaken() {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit low = m_saved;
        low.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) {
            m_taken.push_back(fd);
        }
    }
    ~TDescriptorsTaken() {
        for (const int fd : m_taken) {
            ::close(fd);
        }
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    TDescriptorsTaken(const TDescriptorsTaken&) = delete;
    TDescriptorsTaken& operator=(const TDescriptorsTaken&) = delete;

private:
    rlimit m_saved{};
    std::vector<int> m_taken;
};

TEST(TrustFilesReasonTest, ReasonIsTheOpensOwnWhenNoDescriptorIsLeft) {
    const test::TTempDir dir;
    const std::string path = dir.Write("key.pub", "untrusted comment: minisign public key\n");
    std::string reason;
    {
        const TDescriptorsTaken taken;
        reason = ReasonNotOpened(path);
    }
    EXPECT_EQ(reason, TrimSystemText(std::strerror(EMFILE)));
}

#endif

}  // namespace
}  // namespace lumara::trust
