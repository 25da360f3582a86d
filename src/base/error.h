// The ground floor (src/base): errors and results, text helpers, the generated Unicode tables.
// Includes nothing of ours outside src/base.
//
// The one error value of the tool: a message in its final wording.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vemo {

struct ToolError {
  std::string message;
};

inline ToolError error_from_str(std::string_view text) { return ToolError{std::string(text)}; }
inline ToolError error_from_string(std::string text) { return ToolError{std::move(text)}; }

template <class T>
using Result = std::expected<T, ToolError>;

// Shorthands for `return fail_str("...")` inside functions returning Result<T>.
inline std::unexpected<ToolError> fail_str(std::string_view text) {
  return std::unexpected(error_from_str(text));
}
inline std::unexpected<ToolError> fail_string(std::string text) {
  return std::unexpected(error_from_string(std::move(text)));
}

}  // namespace vemo
