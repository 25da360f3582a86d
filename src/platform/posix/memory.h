// Memory helpers shared by the POSIX platform sources.
#pragma once

#include <cstddef>

namespace vemo::platform {

inline constexpr std::size_t kHugePage = std::size_t(1) << 21;

// Asks for huge pages over the whole huge pages inside [data, data + length).
void advise_huge_pages(void* data, std::size_t length);

}  // namespace vemo::platform
