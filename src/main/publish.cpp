#include "main/publish.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace vemo {
namespace {

constexpr int kTemporaryAttempts = 100;

// The output's last component as exact text; none when it is not a name or not Unicode.
std::optional<std::string> output_file_name(const platform::OsPath& output) {
  const auto stem = platform::path_file_stem(output);
  if (!stem) return std::nullopt;
  auto name = platform::os_text_exact(*stem);
  if (!name) return std::nullopt;
  if (const auto extension = platform::path_extension(output)) {
    const auto extension_text = platform::os_text_exact(*extension);
    if (!extension_text) return std::nullopt;
    *name += "." + *extension_text;
  }
  return name;
}

// The temporary file from its creation until it takes the output's name: an interrupt, a
// failure or an exception (an allocation that fails) on the way removes it.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { discard(); }

  // Creates the file under `path`; a signal removes it from the moment it is ours. The path is
  // copied first, so nothing can fail between the creation and its record here.
  platform::SysResult<platform::OutputFile> create(const platform::OsPath& path) {
    path_ = path;
    auto created = platform::create_guarded_file(path);
    owned_ = created.has_value();
    return created;
  }
  void discard() {
    if (!owned_) return;
    static_cast<void>(platform::remove_file(path_));
    release();
  }
  // The file stands under the output's name now.
  void release() noexcept {
    if (!owned_) return;
    platform::clear_interrupt_cleanup();
    owned_ = false;
  }

 private:
  platform::OsPath path_;
  bool owned_ = false;
};

// Test hook: VEMO_TEST_PAUSE_AFTER_TEMP=<seconds> holds the run that long once the temporary
// file exists, so a test can interrupt it there. Unset (or not a number from 1 to 600), nothing.
void pause_for_tests() {
  const char* value = std::getenv("VEMO_TEST_PAUSE_AFTER_TEMP");
  if (value == nullptr) return;
  int seconds = 0;
  const char* end = value + std::strlen(value);
  const auto parsed = std::from_chars(value, end, seconds);
  if (parsed.ec != std::errc() || parsed.ptr != end || seconds < 1 || seconds > 600) return;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

}  // namespace

Result<Published> publish_output(const platform::OsPath& output,
                                 std::span<const std::uint8_t> bytes,
                                 const std::function<void()>& before_rename) {
  const auto file_name = output_file_name(output);
  if (!file_name || file_name->empty()) return fail_str("output path has no valid file name");
  const platform::OsPath directory = platform::path_parent(output).value_or(platform::OsPath{});
  const std::string prefix =
      "." + *file_name + ".vemo_font." + std::to_string(platform::process_id()) + ".";

  platform::OsPath temporary;
  TemporaryFile guard;
  platform::OutputFile file;
  for (int attempt = 0; attempt < kTemporaryAttempts && !file.is_open(); ++attempt) {
    temporary = platform::path_join(
        directory, platform::text_to_os_path(prefix + std::to_string(attempt) + ".tmp"));
    auto created = guard.create(temporary);
    if (created) {
      file = std::move(*created);
      continue;
    }
    if (!created.error().already_exists) {
      return fail_string("cannot create temporary output " + platform::path_display(temporary) +
                         ": " + created.error().text);
    }
  }
  if (!file.is_open()) {
    return fail_string("cannot allocate a unique temporary name beside " +
                       platform::path_display(output));
  }
  pause_for_tests();

  auto finished = platform::write_all(file, bytes);
  if (finished) finished = platform::sync_file(file);
  static_cast<void>(file.close());
  if (!finished) {
    guard.discard();
    return fail_string("cannot finish temporary output " + platform::path_display(temporary) +
                       ": " + finished.error().text);
  }

  if (platform::path_exists(output)) {
    guard.discard();
    return fail_string("output appeared during generation; refusing to overwrite: " +
                       platform::path_display(output));
  }
  if (before_rename) before_rename();
  // A file that appears after the test above is refused here too, never replaced.
  if (auto renamed = platform::rename_no_replace(temporary, output); !renamed) {
    guard.discard();
    return fail_string("cannot publish output " + platform::path_display(output) + ": " +
                       renamed.error().text);
  }
  guard.release();
  // The output stands complete under its name: whatever follows, publishing has succeeded.
  Published published;
  try {
    if (auto synced = platform::sync_directory(directory); !synced) {
      published.name_flushed = false;
      published.flush_error = std::move(synced.error().text);
    }
  } catch (...) {
    // Only a failed flush allocates (to word its error), so the flush failed.
    published.name_flushed = false;
  }
  return published;
}

}  // namespace vemo
