#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "FirmwareImage.h"

namespace lumara {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Below this a block comes from the C library's heap.
constexpr std::size_t kMapThreshold = kHugePage;

struct MapHeader {
    void* base;
    std::size_t length;
};

}  // namespace

void* AllocateImageMemory(std::size_t size) {
    if (size < kMapThreshold) {
        void* memory = std::calloc(size == 0 ? 1 : size, 1);
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
        return memory;
    }
    // One huge page more than asked, so that the block can start on a huge-page boundary with
    // room for its header in front.
    const std::size_t length = size + kHugePage;
    void* base =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        throw std::bad_alloc();
    }
    auto address = reinterpret_cast<std::uintptr_t>(base) + sizeof(MapHeader);
    address = (address + kHugePage - 1) & ~(kHugePage - 1);
    auto* memory = reinterpret_cast<void*>(address);
    ::madvise(memory, size, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    ::madvise(memory, size, MADV_POPULATE_WRITE);  // one call instead of a fault per page
#endif
    *reinterpret_cast<MapHeader*>(address - sizeof(MapHeader)) = {base, length};
    return memory;
}

void FreeImageMemory(void* memory, std::size_t size) noexcept {
    if (memory == nullptr) {
        return;
    }
    if (size < kMapThreshold) {
        std::free(memory);
        return;
    }
    const auto header =
        *reinterpret_cast<MapHeader*>(reinterpret_cast<std::uintptr_t>(memory) - sizeof(MapHeader));
    ::munmap(header.base, header.length);
}

}  // namespace lumara
