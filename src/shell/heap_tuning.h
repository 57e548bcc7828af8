#pragma once

namespace korvane {

// Keeps freed heap memory mapped instead of giving it back to the system at
// once. Mesa's software renderer allocates and frees large vertex buffers on
// every draw; with glibc's default trimming each of those is a fresh set of
// page faults, which made each frequency label (a break in the vertex
// stream) cost about 0.7 ms. Call first thing in main, before any thread.
void KeepHeapMapped();

} // namespace korvane
