/*
 * Hands out buffers as anonymous private mappings, which the kernel supplies as zeroed pages, and
 * gives two hints on parts of a buffer: huge-page backing and the release of pages. Both hints
 * round the buffer's start up and its end down to their block size, so only whole blocks lying
 * inside the buffer are touched.
 */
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

void AdviseHugePages(void* buffer, std::size_t size) {
    // Only whole huge pages inside the buffer: the advice applies to whole
    // pages, and those at the ends may hold other allocations.
    constexpr std::uintptr_t Huge = std::uintptr_t(2) << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(buffer);
    // Example: start 0x300000 and size 5 MB give first 0x400000 and end 0x800000, so 4 MB are
    // advised.
    const std::uintptr_t first = (start + Huge - 1) & ~(Huge - 1);
    const std::uintptr_t end = (start + size) & ~(Huge - 1);
    if (!buffer || end <= first) return;
    ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void ReleasePages(void* buffer, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + size) & ~(page - 1);
    if (!buffer || end <= first) return;
    ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

} // namespace lumi::platform
