#include "main/program.h"

#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "main/cli.h"
#include "main/donors.h"
#include "main/run_state.h"
#include "platform/platform.h"
#include "remap/analysis.h"
#include "remap/mapping.h"
#include "sfnt/reader.h"

namespace vemo {

void append_report_line(std::string& text, std::string_view label, std::string_view value) {
  text.append(label).append(value).push_back('\n');
}

void append_report_line(std::string& text, std::string_view label, std::uint64_t value) {
  append_report_line(text, label, std::to_string(value));
}

void print_report_line(std::string_view label, std::string_view value) {
  std::string line;
  line.reserve(label.size() + value.size() + 1);
  append_report_line(line, label, value);
  platform::print_stdout(line);
}

void print_report_line(std::string_view label, std::uint64_t value) {
  print_report_line(label, std::to_string(value));
}

Result<void> run_check_mode(const RunState& state) {
  const MappingAnalysis& analysis = state.analysis;
  print_report_line("[check] input=", platform::path_display(state.options.input));
  print_report_line("[check] mapping_entries=", analysis.mapping_entries);
  print_report_line("[check] exact=", analysis.exact);
  print_report_line("[check] mismatched=", analysis.mismatched);
  print_report_line("[check] missing_source=", analysis.missing_source);
  print_report_line("[check] missing_target=", analysis.missing_target);
  for (const auto& text : analysis.missing_source_examples) {
    print_report_line("[warning] missing_source=", text);
  }
  for (const auto& text : analysis.mismatch_examples) {
    print_report_line("[warning] mismatch=", text);
  }
  if (state.donors.empty()) return {};
  const auto views = donor_views(state.donors);
  auto coverage = donor_coverage(state.input_bytes, views, state.mapping);
  if (!coverage) return std::unexpected(std::move(coverage.error()));
  print_report_line("[check] donor_fonts=", state.donors.size());
  print_report_line("[check] donor_covered_source=", coverage->covered_source);
  print_report_line("[check] donor_remaining_source=", coverage->remaining_source);
  for (const auto& text : coverage->remaining_source_examples) {
    print_report_line("[warning] donor_remaining_source=", text);
  }
  return {};
}

Result<bool> run(bool interactive) {
  auto options = parse_command_line(platform::command_line_args());
  if (!options) return std::unexpected(std::move(options.error()));

  RunState state;
  state.options = std::move(*options);
  state.interactive = interactive;

  auto mapping = load_embedded_mapping();
  if (!mapping) return std::unexpected(std::move(mapping.error()));
  state.mapping = std::move(*mapping);

  // A refused header is all that is read; the analysis below refuses it with the file's own
  // message (see sfnt::header_may_open), before anything else looks at the input.
  auto input_bytes =
      platform::load_file(state.options.input, sfnt::kHeaderBytes, sfnt::header_may_open);
  if (!input_bytes) {
    return fail_string("cannot read input " + platform::path_display(state.options.input) + ": " +
                       input_bytes.error().text);
  }
  state.input_bytes = std::move(*input_bytes);

  auto analysis = analyse_mapping(state.input_bytes, state.mapping);
  if (!analysis) return std::unexpected(std::move(analysis.error()));
  state.analysis = std::move(*analysis);

  auto donors = load_donor_list(state.options.donors, state.options.input);
  if (!donors) return std::unexpected(std::move(donors.error()));
  state.donors = std::move(*donors);

  if (state.options.check) {
    if (auto checked = run_check_mode(state); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    return false;
  }
  return run_build_mode(state);
}

void pause_before_exit() {
  // The pause never fails the run, not even for lack of memory to read the line.
  try {
    platform::print_stdout("按回车键退出...");
    static_cast<void>(platform::flush_stdout());
    static_cast<void>(platform::stdin_read_line());
  } catch (...) {
  }
}

namespace {

constexpr std::string_view kOutOfMemory = "out of memory";

// The error line. Printed in pieces when there is no memory to join them: nothing here may end
// the process any other way than with the line and status 1.
void print_error_line(std::string_view message) {
  try {
    std::string line = "\n[error] ";
    line.append(message).push_back('\n');
    platform::print_stderr(line);
  } catch (...) {
    platform::print_stderr("\n[error] ");
    platform::print_stderr(message);
    platform::print_stderr("\n");
  }
}

}  // namespace

int program_main() {
  const bool interactive = platform::stdin_is_terminal();
  // An allocation that fails anywhere in the run is an error like any other. Whatever the run
  // had put on disk is gone by then: publishing removes its temporary file as the failure
  // passes, and once the output has its name nothing fails any more.
  std::optional<Result<bool>> result;
  try {
    result.emplace(run(interactive));
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {  // a size beyond what a container can hold
  }
  if (!result || !*result) {
    print_error_line(result ? std::string_view(result->error().message) : kOutOfMemory);
    if (interactive) pause_before_exit();
    static_cast<void>(platform::flush_stdout());
    return 1;
  }
  if (interactive && **result) pause_before_exit();
  static_cast<void>(platform::flush_stdout());
  return 0;
}

}  // namespace vemo
