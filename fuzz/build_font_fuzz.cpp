// build_font without a donor: the input is the main font.
#include <cstddef>
#include <cstdint>

#include "fuzz/build_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vemo::fuzz::check_build(vemo::fuzz::as_input(data, size), {});
  return 0;
}
