// Hints about how large buffers are used. A page fault is one of the dearer
// things a process does on a virtual machine, and a buffer of hundreds of
// megabytes written once from start to end takes one fault per page.
#pragma once

#include <cstddef>

namespace kova::platform {

// Asks the system to back the part of [data, data + size) that it can with
// large pages, before the buffer is first written. Only a hint: nothing
// changes in what the buffer holds, and it is ignored where not supported.
void prefer_large_pages(void* data, std::size_t size);

// Makes the pages of [data, data + size) present and writable before the
// buffer is first written, the way a first write would, but without a fault
// per page; threads may each do a part of a large buffer at once. Only a
// hint: what the buffer holds does not change, and where the system cannot
// do it nothing happens.
void populate_pages(void* data, std::size_t size);

}  // namespace kova::platform
