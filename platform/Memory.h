// The allocator's handling of the large, short-lived buffers a listing of a
// huge folder makes (names, sort records): they come from the system and go
// back to it whole, rather than stay in the pools of the threads that made
// them.
#pragma once

namespace lumi::platform {

// Serves large blocks straight from the system from now on, at a fixed
// bound. Left to itself the allocator raises that bound to the largest
// block freed so far, and the next listing's buffers then scatter over the
// pools of several threads, which keep the pages. Any thread; once is enough.
void BoundLargeAllocations();
// Gives the memory left free in the allocator's pools back to the system.
void ReturnFreeMemory();

} // namespace lumi::platform
