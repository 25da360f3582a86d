// A small test harness for the Windows-only checks (GoogleTest is not available for MinGW here).
#pragma once

#include <concepts>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace vemo::wintest {

using TestFunction = void (*)();

struct Registration {
  // A test that needs a console of its own runs only when named on the command line.
  Registration(const char* name, TestFunction function, bool needs_console = false);
};

// Records a failed expectation; the test goes on, the run fails.
void record_failure(std::string_view what, std::source_location where);

// Display forms used in failure messages.
std::string show(std::string_view text);
std::string show(std::wstring_view text);
// A template, so that strings do not convert to paths.
template <class P>
requires std::same_as<P, std::filesystem::path> std::string show(const P& path) {
  return show(std::wstring_view(path.native()));
}
std::string show(bool value);

template <std::integral T>
requires(!std::same_as<T, bool>) std::string show(T value) {
  return std::to_string(value);
}

template <class T>
std::string show(const std::optional<T>& value) {
  return value ? show(*value) : std::string("none");
}

template <class A, class B>
void expect_equal(const A& actual, const B& expected, std::string_view context,
                  std::source_location where = std::source_location::current()) {
  if (actual == expected) return;
  std::string what(context);
  what += ": got " + show(actual) + ", expected " + show(expected);
  record_failure(what, where);
}

inline void expect_true(bool condition, std::string_view context,
                        std::source_location where = std::source_location::current()) {
  if (!condition) record_failure(context, where);
}

// Starts vemo_font.exe suspended with `tool_args`, puts a stale temporary file of attempt 0 for
// `output` in place under the new process's id, lets it run and returns its exit status.
int run_tool_with_stale_temporary(const std::wstring& output,
                                  const std::vector<std::wstring>& tool_args);

// The directory of the running test executable.
std::filesystem::path executable_dir();
// A fresh, empty directory for one test, removed when the run ends.
std::filesystem::path scratch_dir(std::string_view test_name);

}  // namespace vemo::wintest

#define WIN_TEST(name)                                                          \
  static void name();                                                           \
  static const ::vemo::wintest::Registration name##_registration(#name, &name); \
  static void name()

#define WIN_CONSOLE_TEST(name)                                                        \
  static void name();                                                                 \
  static const ::vemo::wintest::Registration name##_registration(#name, &name, true); \
  static void name()
