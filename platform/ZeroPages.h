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
// Asks the kernel to back a large buffer not yet written with huge pages
// where it can: a picture of a gigabyte then costs hundreds of page faults
// instead of a quarter million, seconds less on a virtual machine. Only a
// hint; any buffer may be passed.
void AdviseHugePages(void* buffer, std::size_t size);
// Gives the pages wholly inside a buffer back to the kernel; they read as
// zeros afterwards. For the tail of a buffer whose contents are done with.
void ReleasePages(void* buffer, std::size_t size);

} // namespace lumi::platform
