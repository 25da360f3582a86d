#include "main/donors.h"

#include <utility>

#include "base/text.h"
#include "sfnt/reader.h"

namespace vemo {

Result<Donor> load_donor(const platform::OsPath& path, const platform::OsPath& input) {
  // Refused before anything is read: the main font cannot also be its own donor.
  if (same_file(path, input)) return fail_str("donor font must differ from the main input font");
  // A refused header is all that is read. Nothing reads a donor before the coverage check
  // (check mode and build mode's donor stage run it whenever there are donors), which refuses
  // the header with the file's own message (see sfnt::header_may_open).
  auto data = platform::load_file(path, sfnt::kHeaderBytes, sfnt::header_may_open);
  if (!data) {
    return fail_string("cannot read donor " + platform::path_display(path) + ": " +
                       data.error().text);
  }
  return Donor{path, platform::path_display(path), std::move(*data)};
}

Result<std::vector<Donor>> load_donor_list(std::span<const platform::OsPath> paths,
                                           const platform::OsPath& input) {
  std::vector<Donor> donors;
  donors.reserve(paths.size());
  for (const auto& path : paths) {
    auto donor = load_donor(path, input);
    if (!donor) return std::unexpected(std::move(donor.error()));
    donors.push_back(std::move(*donor));
  }
  return donors;
}

std::vector<DonorView> donor_views(const std::vector<Donor>& donors) {
  std::vector<DonorView> views;
  views.reserve(donors.size());
  for (const auto& donor : donors) views.push_back(DonorView{donor.label, donor.data});
  return views;
}

Result<std::string> prompt_face_name() {
  platform::print_stdout("请输入新字体的 face_name（最多 31 个 UTF-16 字符）: ");
  if (auto flushed = platform::flush_stdout(); !flushed) {
    return fail_string(std::move(flushed.error().text));
  }
  auto line = platform::stdin_read_line();
  if (!line) return fail_string(std::move(line.error().text));
  const std::string_view name = trim_white_space(*line);
  if (name.empty()) return fail_str("face_name must not be empty");
  return std::string(name);
}

std::string missing_after_donors_message(const DonorCoverage& coverage) {
  return entry_listing(std::to_string(coverage.remaining_source) +
                           " required source glyphs are still missing after donor coverage; "
                           "no output was written.",
                       coverage.remaining_source_examples, coverage.remaining_source);
}

bool same_file(const platform::OsPath& a, const platform::OsPath& b) {
  // Both are always asked, so neither query depends on the other's outcome.
  const auto canonical_a = platform::canonicalize_path(a);
  const auto canonical_b = platform::canonicalize_path(b);
  if (canonical_a && canonical_b) return platform::paths_equal(*canonical_a, *canonical_b);
  return platform::paths_equal(a, b);
}

}  // namespace vemo
