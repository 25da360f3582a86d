// build_font with one donor: the input is a main font and a donor font (see split_pair).
#include <cstddef>
#include <cstdint>

#include "fuzz/build_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vemo::fuzz::FontPair pair = vemo::fuzz::split_pair(vemo::fuzz::as_input(data, size));
  const vemo::DonorView donors[] = {{"donor.ttf", pair.donor}};
  vemo::fuzz::check_build(pair.main, donors);
  return 0;
}
