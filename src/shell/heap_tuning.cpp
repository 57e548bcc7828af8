#include "shell/heap_tuning.h"

#include <malloc.h>

namespace korvane {

void KeepHeapMapped()
{
    // Setting either value also stops glibc from moving the thresholds by
    // itself, so both are fixed: blocks under 32 MiB come from the heap, and
    // the heap shrinks only when 64 MiB at its top are free.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

} // namespace korvane
