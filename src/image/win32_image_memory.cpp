/*
 * Image memory comes zeroed from the C heap.
 */
#include <cstdlib>
#include <new>

#include "FirmwareImage.h"

namespace lumara {

void* AllocateImageMemory(std::size_t size) {
    // A null returned for zero bytes would end as bad_alloc.
    void* memory = std::calloc(size == 0 ? 1 : size, 1);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

void FreeImageMemory(void* memory, std::size_t) noexcept {
    std::free(memory);
}

}  // namespace lumara
