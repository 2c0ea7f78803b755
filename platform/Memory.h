// The allocator's handling of the large, short-lived buffers a listing of a
// huge folder makes (names, sort records): what they leave free goes back
// to the system. The allocator's bound for serving blocks straight from the
// system is left to adjust itself: a fixed bound, set for the whole process,
// made every decoder's file buffer and picture of half a megabyte or more
// fresh pages from the kernel, which cost the thumbnails more than twice
// their CPU time.
#pragma once

namespace lumi::platform {

// Gives the memory left free in the allocator's pools back to the system.
void ReturnFreeMemory();

} // namespace lumi::platform
