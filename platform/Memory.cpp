#include "platform/Memory.h"

#include <malloc.h>

namespace lumi::platform {

void BoundLargeAllocations() {
    static const bool bounded = ::mallopt(M_MMAP_THRESHOLD, 512 * 1024) != 0;
    (void)bounded;
}

void ReturnFreeMemory() {
    ::malloc_trim(0);
}

} // namespace lumi::platform
