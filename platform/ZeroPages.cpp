#include "platform/ZeroPages.h"

#include <sys/mman.h>

namespace lumi::platform {

void* AllocateZeroPages(std::size_t size) {
    if (size == 0) return nullptr;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void FreeZeroPages(void* pages, std::size_t size) {
    if (pages) ::munmap(pages, size);
}

} // namespace lumi::platform
