// Memory services on POSIX systems.
#include <sys/mman.h>

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/memory.h"

namespace vemo::platform {

void advise_huge_pages(void* data, std::size_t length) {
#ifdef MADV_HUGEPAGE
  // Only whole huge pages inside the block; the parts before and after keep small pages.
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (at + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
  const std::uintptr_t end = (at + length) & ~std::uintptr_t(kHugePage - 1);
  if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  static_cast<void>(data);
  static_cast<void>(length);
#endif
}

void reserve_in_huge_pages(std::vector<std::uint8_t>& buffer, std::size_t size) {
  if (size < kHugePage) {
    buffer.reserve(size);
    return;
  }
  // The slack lets the last huge page end inside the block; capacity never touched costs no
  // memory.
  buffer.reserve(size + kHugePage);
  advise_huge_pages(buffer.data(), buffer.capacity());
}

}  // namespace vemo::platform
