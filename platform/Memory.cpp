/*
 * Gives memory the C allocator holds free back to the system, through glibc.
 */
#include "platform/Memory.h"

#include <malloc.h>

namespace lumi::platform {

void ReturnFreeMemory() {
    ::malloc_trim(0);
}

} // namespace lumi::platform
