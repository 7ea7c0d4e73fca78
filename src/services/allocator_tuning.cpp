#include "services/allocator_tuning.h"

// Any C library header defines __GLIBC__ on glibc; without one first, the test below never sees
// it and both functions quietly do nothing.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void tuneAllocatorForBursts()
{
#if defined(__GLIBC__)
    // Up to 64 MiB of free memory at the top of the heap stays mapped, and blocks below 16 MiB
    // come from the heap rather than from mappings of their own.
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
#endif
}

bool releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
    return true;
#else
    return false;
#endif
}
