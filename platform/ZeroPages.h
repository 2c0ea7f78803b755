// Large zeroed buffers taken straight from the kernel as fresh pages, which
// cost nothing until they are written: a raster sized by what a file claims
// costs only the rows its data fills, whatever allocator (or sanitizer) the
// program runs with.
#pragma once

#include <cstddef>

namespace lumi::platform {

// size bytes of zeros on their own pages; nullptr when they cannot be had.
void* AllocateZeroPages(std::size_t size);
// Gives back what AllocateZeroPages answered for the same size.
void FreeZeroPages(void* pages, std::size_t size);
// A large buffer that is about to be written whole: its pages come in large
// units, so filling it does not stop for every 4 KB. Only a hint.
void AdviseWholeWrite(void* buffer, std::size_t size);

} // namespace lumi::platform
