#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace kova::platform {

void prefer_large_pages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  // Transparent huge pages come in 2 MiB on the machines this runs on; only
  // whole ones inside the buffer can be advised without touching a
  // neighbour's memory.
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kLargePage - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void populate_pages(void* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  // The advice takes whole pages; the part-pages at the ends fault as ever.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + size) & ~(page - 1);
  // Older kernels refuse the advice (EINVAL); the first writes fault as ever.
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace kova::platform
