#include "main/publish.h"

#include <optional>
#include <string>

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

}  // namespace

Result<void> publish_output(const platform::OsPath& output, std::span<const std::uint8_t> bytes,
                            const std::function<void()>& before_rename) {
  const auto file_name = output_file_name(output);
  if (!file_name || file_name->empty()) return fail_str("output path has no valid file name");
  const platform::OsPath directory = platform::path_parent(output).value_or(platform::OsPath{});
  const std::string prefix =
      "." + *file_name + ".vemo_font." + std::to_string(platform::process_id()) + ".";

  platform::OsPath temporary;
  platform::OutputFile file;
  for (int attempt = 0; attempt < kTemporaryAttempts && !file.is_open(); ++attempt) {
    temporary = platform::path_join(
        directory, platform::text_to_os_path(prefix + std::to_string(attempt) + ".tmp"));
    auto created = platform::create_new_file(temporary);
    if (created) {
      file = std::move(*created);
    } else if (!created.error().already_exists) {
      return fail_string("cannot create temporary output " + platform::path_display(temporary) +
                         ": " + created.error().text);
    }
  }
  if (!file.is_open()) {
    return fail_string("cannot allocate a unique temporary name beside " +
                       platform::path_display(output));
  }

  auto finished = platform::write_all(file, bytes);
  if (finished) finished = platform::sync_file(file);
  static_cast<void>(file.close());
  if (!finished) {
    static_cast<void>(platform::remove_file(temporary));
    return fail_string("cannot finish temporary output " + platform::path_display(temporary) +
                       ": " + finished.error().text);
  }

  if (platform::path_exists(output)) {
    static_cast<void>(platform::remove_file(temporary));
    return fail_string("output appeared during generation; refusing to overwrite: " +
                       platform::path_display(output));
  }
  if (before_rename) before_rename();
  // A file that appears after the test above is refused here too, never replaced.
  if (auto renamed = platform::rename_no_replace(temporary, output); !renamed) {
    static_cast<void>(platform::remove_file(temporary));
    return fail_string("cannot publish output " + platform::path_display(output) + ": " +
                       renamed.error().text);
  }
  return {};
}

}  // namespace vemo
