/*
 * Runs the build side of a run: it reports missing source glyphs, asks for donor fonts until they
 * cover the mapping, settles the face name and output path, builds the font, then publishes it and
 * prints the report. RunState is the shared state, and the donor stage can grow its donor list.
 * For that reason, donor views are taken again after that stage rather than reused. The steps run
 * in a fixed order: donors, name, output path, build, report text, publish. Any failure before
 * publishing returns early, so no output is written.
 */
#include <string>
#include <utility>

#include "base/text.h"
#include "main/donors.h"
#include "main/publish.h"
#include "main/run_state.h"
#include "pipeline/build.h"
#include "platform/platform.h"
#include "remap/analysis.h"
#include "remap/face_name.h"

namespace vemo {
namespace {

// A path typed at the prompt, trimmed, without one pair of enclosing quotes.
std::string_view strip_enclosing_quotes(std::string_view text) {
  // Quotes are stripped only when both ends hold the same quote mark. For example, 'a b.ttf'
  // becomes a b.ttf, while "x' and a lone " are returned unchanged, because the size must be at
  // least 2.
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

void announce_missing_sources(const MappingAnalysis& analysis) {
  // When no source glyph is missing, nothing is printed.
  if (analysis.missing_source == 0) return;
  platform::print_stdout("[donor] 主字体缺少 " + std::to_string(analysis.missing_source) +
                         " 个必需源字形。\n");
  for (const auto& text : analysis.missing_source_examples) {
    print_report_line("[donor] missing_source=", text);
  }
}

// Repeats until the donors cover every missing source, the user gives up, or an error.
Result<void> run_donor_stage(RunState& state) {
  // The stage is skipped only when nothing is missing and no donor was given. Donors given on the
  // command line are still measured and reported, even when the main font already covers
  // everything.
  if (state.analysis.missing_source == 0 && state.donors.empty()) return {};
  for (;;) {
    // Views borrow from state.donors, and the push_back below can reallocate the list. So the
    // views are rebuilt on each pass instead of being kept across iterations.
    const auto views = donor_views(state.donors);
    auto coverage = donor_coverage(state.input_bytes, views, state.mapping);
    if (!coverage) return std::unexpected(std::move(coverage.error()));
    print_report_line("[donor] donor_fonts=", state.donors.size());
    print_report_line("[donor] covered_source=", coverage->covered_source);
    print_report_line("[donor] remaining_source=", coverage->remaining_source);
    // With allow_missing, the stage ends after one coverage report, even when sources remain
    // uncovered, and it never prompts.
    if (coverage->remaining_source == 0 || state.options.allow_missing) return {};
    // A run without a console to ask fails here with the list of remaining sources.
    if (!state.interactive) return fail_string(missing_after_donors_message(*coverage));

    platform::print_stdout("仍缺少 " + std::to_string(coverage->remaining_source) +
                           " 个字。请把 donor TTF 拖到此窗口后按回车（直接回车取消）: ");
    if (auto flushed = platform::flush_stdout(); !flushed) {
      return fail_string(std::move(flushed.error().text));
    }
    auto line = platform::stdin_read_line();
    if (!line) return fail_string(std::move(line.error().text));
    const std::string_view answer = trim_white_space(*line);
    // An empty answer cancels the run, with the same failure a non-interactive run gets.
    if (answer.empty()) return fail_string(missing_after_donors_message(*coverage));
    const platform::OsPath path = platform::text_to_os_path(strip_enclosing_quotes(answer));

    bool duplicate = false;
    for (const auto& donor : state.donors) {
      if (same_file(path, donor.path)) {
        duplicate = true;
        break;
      }
    }
    // A repeated donor only warns and loops back to the prompt. It does not count as a failure.
    if (duplicate) {
      platform::print_stdout("[warning] 这个 donor 已经添加过，请选择另一个字体。\n");
      continue;
    }
    // A donor that cannot be loaded, including the main input itself, fails the whole run instead
    // of prompting again.
    auto donor = load_donor(path, state.options.input);
    if (!donor) return std::unexpected(std::move(donor.error()));
    state.donors.push_back(std::move(*donor));
  }
}

// The build report and the completion text, worded before publishing, so that printing them
// once the output stands needs no memory that might not be there.
std::string build_report_text(const platform::OsPath& input, const platform::OsPath& output,
                              const std::string& face_name, const BuildReport& report) {
  const auto flag = [](bool value) { return std::string_view(value ? "true" : "false"); };
  std::string removed;
  for (const auto& tag : report.glyph_dependent_tables_removed) {
    if (!removed.empty()) removed += ",";
    removed += tag;
  }
  if (removed.empty()) removed = "none";

  std::string text = "\n";
  const auto line = [&text](std::string_view label, auto value) {
    append_report_line(text, label, value);
  };
  line("[build] input=", platform::path_display(input));
  line("[build] output=", platform::path_display(output));
  line("[build] face_name=", face_name);
  line("[build] mapping_entries=", report.mapping_entries);
  line("[build] mapping_applied=", report.mapping_applied);
  line("[build] cmap_changed=", report.cmap_changed);
  line("[build] cmap_already_mapped=", report.cmap_already_mapped);
  line("[build] missing_source=", report.missing_source);
  line("[build] donor_fonts=", report.donor_fonts);
  line("[build] donor_fonts_used=", report.donor_fonts_used);
  line("[build] donor_mappings_filled=", report.donor_mappings_filled);
  line("[build] donor_glyphs_added=", report.donor_glyphs_added);
  line("[build] donor_scaled_fonts=", report.donor_scaled_fonts);
  line("[build] donor_hints_stripped=", report.donor_hints_stripped);
  line("[build] glyph_dependent_tables_removed=", removed);
  line("[build] post_converted_to_v3=", flag(report.post_converted_to_v3));
  line("[build] name_records_updated=", report.name_records_updated);
  line("[build] name_records_added=", report.name_records_added);
  line("[build] os2_shift_jis_bit_added=", flag(report.os2_shift_jis_bit_added));
  line("[build] dsig_removed=", flag(report.dsig_removed));
  line("[build] input_bytes=", report.input_bytes);
  line("[build] output_bytes=", report.output_bytes);
  text += "\n生成完成。\n";
  return text;
}

// The output is complete, but its new name was not flushed to disk with its directory.
void warn_unflushed_name(const platform::OsPath& output, const std::string& flush_error) {
  // Held as a fixed literal so that the out-of-memory fallback below can print it without building
  // any string.
  constexpr std::string_view kConsequence =
      "; the output is complete, but its name may not survive a power loss\n";
  try {
    const auto directory = platform::path_parent(output);
    // A missing or empty parent means the output was named relative to the current directory,
    // which is shown as ".".
    const std::string shown =
        directory && !directory->empty() ? platform::path_display(*directory) : ".";
    std::string warning = "[warning] cannot flush directory " + shown;
    if (!flush_error.empty()) warning += ": " + flush_error;
    platform::print_stderr(warning.append(kConsequence));
  } catch (...) {
    // Out of memory: the same news in fixed words.
    platform::print_stderr("[warning] cannot flush the output's directory");
    platform::print_stderr(kConsequence);
  }
}

}  // namespace

Result<bool> run_build_mode(RunState& state) {
  const CliOptions& options = state.options;
  announce_missing_sources(state.analysis);
  if (auto donors_done = run_donor_stage(state); !donors_done) {
    return std::unexpected(std::move(donors_done.error()));
  }

  std::string face_name;
  // Records whether the user was prompted. This value is the function's result.
  const bool asked = !options.face_name.has_value();
  if (asked) {
    auto answer = prompt_face_name();
    if (!answer) return std::unexpected(std::move(answer.error()));
    face_name = std::move(*answer);
  } else {
    face_name = *options.face_name;
  }
  if (auto valid = validate_face_name(face_name); !valid) {
    return std::unexpected(std::move(valid.error()));
  }

  platform::OsPath output;
  if (options.output.has_value()) {
    output = *options.output;
  } else {
    auto derived = default_output_path(options.input);
    if (!derived) return std::unexpected(std::move(derived.error()));
    output = std::move(*derived);
  }
  if (platform::path_exists(output)) {
    return fail_string("output already exists; refusing to overwrite: " +
                       platform::path_display(output));
  }
  // The same-file check runs after the existence check. It only fails when canonicalization can
  // match the output to the input.
  if (same_file(options.input, output)) return fail_str("output path must differ from input path");

  // The donor list may have grown in the donor stage, so views are taken again from its current
  // contents.
  const auto views = donor_views(state.donors);
  auto built = build_font(state.input_bytes, views, state.mapping,
                          BuildOptions{face_name, options.allow_missing});
  if (!built) return std::unexpected(std::move(built.error()));

  const std::string report = build_report_text(options.input, output, face_name, built->report);
  auto published = publish_output(output, built->font_data);
  if (!published) return std::unexpected(std::move(published.error()));
  // The output stands under its name: the run has succeeded, and nothing below can fail it.
  if (!published->name_flushed) warn_unflushed_name(output, published->flush_error);
  platform::print_stdout(report);
  // The run succeeded; the result is true when the face name came from the console prompt rather
  // than from --face-name.
  return asked;
}

}  // namespace vemo
