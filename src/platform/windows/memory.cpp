// Memory services on Windows: huge pages need a privilege a console tool does not hold.
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace vemo::platform {

void reserve_in_huge_pages(std::vector<std::uint8_t>& buffer, std::size_t size) {
  buffer.reserve(size);
}

}  // namespace vemo::platform
