#include "platform/memory.h"

namespace kova::platform {

// Windows gives large pages only to memory allocated for them from the start,
// by a user holding the right to lock pages; a buffer cannot be advised
// afterwards, so the hint changes nothing here.
void prefer_large_pages(void* data, std::size_t size) {
  (void)data;
  (void)size;
}

// The pages are made on first write, as ever.
void populate_pages(void* data, std::size_t size) {
  (void)data;
  (void)size;
}

}  // namespace kova::platform
