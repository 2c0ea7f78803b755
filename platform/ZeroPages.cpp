#include "platform/ZeroPages.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace lumi::platform {

void* AllocateZeroPages(std::size_t size) {
    if (size == 0) return nullptr;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void FreeZeroPages(void* pages, std::size_t size) {
    if (pages) ::munmap(pages, size);
}

void AdviseWholeWrite(void* buffer, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(buffer) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(buffer) + size) / page * page;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace lumi::platform
