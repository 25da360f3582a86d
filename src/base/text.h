// Text and byte helpers shared by every part of the tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vemo {

// UTF-16 big-endian bytes of a UTF-8 text.
std::vector<std::uint8_t> utf16be(std::string_view utf8);
// Big-endian u16 at offset; "<label>: truncated u16 at 0x<HEX>" when it does not fit.
Result<std::uint16_t> read_u16_be(std::span<const std::uint8_t> data, std::size_t offset,
                                  std::string_view label);
// Quoted, escaped display of a text inside messages.
std::string quoted_text(std::string_view utf8);

// Scalar values of a UTF-8 text; an invalid sequence decodes as U+FFFD.
std::u32string utf8_decode(std::string_view utf8);
bool utf8_valid(std::string_view bytes);
void utf8_append(std::string& out, char32_t code_point);
// Unicode White_Space, U+3000 included.
bool is_white_space(char32_t code_point);
std::string_view trim_white_space(std::string_view utf8);
// Upper-case hexadecimal, zero-padded to at least min_digits.
std::string hex_upper(std::uint32_t value, int min_digits);

}  // namespace vemo
