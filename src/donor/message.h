// Message texts from fragments: text as is, integers in decimal.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace vemo {

namespace detail {
inline void append_fragment(std::string& out, std::string_view text) {
  out += text;
}
template <std::integral T>
void append_fragment(std::string& out, T value) {
  out += std::to_string(value);
}
}  // namespace detail

template <class... Fragments>
std::string concat(const Fragments&... fragments) {
  std::string out;
  (detail::append_fragment(out, fragments), ...);
  return out;
}

}  // namespace vemo
