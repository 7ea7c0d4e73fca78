#pragma once

// Keeps freed heap memory in the process for reuse instead of handing it back to the system
// after every large message: on glibc, giving back and faulting in again the pages of a
// megabyte-sized message costs more than cutting it. Call once at the start of main.
void tuneAllocatorForBursts();

// Hands the heap's free pages back to the system at once (glibc's malloc_trim), after a large
// amount of memory has been given up, such as the answers of many connections that never read
// them: otherwise the process keeps them for as long as it lives. False where the allocator has
// no such call.
bool releaseFreedMemory();
