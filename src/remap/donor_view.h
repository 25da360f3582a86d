// A donor font as the core borrows it from the front end.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vemo {

struct DonorView {
  std::string_view label;  // display text of the donor's path
  std::span<const std::uint8_t> data;
};

}  // namespace vemo
