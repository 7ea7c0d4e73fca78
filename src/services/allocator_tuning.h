#pragma once

// Keeps freed heap memory in the process for reuse instead of handing it back to the system
// after every large message: on glibc, giving back and faulting in again the pages of a
// megabyte-sized message costs more than cutting it. Call once at the start of main.
void tuneAllocatorForBursts();
