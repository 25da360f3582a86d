#include "main/program.h"

#include <new>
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

void print_report_line(std::string_view label, std::string_view value) {
  std::string line;
  line.reserve(label.size() + value.size() + 1);
  line.append(label).append(value).push_back('\n');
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
  platform::print_stdout("按回车键退出...");
  static_cast<void>(platform::flush_stdout());
  static_cast<void>(platform::stdin_read_line());
}

namespace {

// The run, with an allocation that fails anywhere turned into an error like any other. Whatever
// the run had put on disk is gone by then: publishing removes its temporary file as the failure
// passes.
Result<bool> run_within_memory(bool interactive) {
  try {
    return run(interactive);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {  // a size beyond what a container can hold
  }
  return fail_str("out of memory");
}

}  // namespace

int program_main() {
  const bool interactive = platform::stdin_is_terminal();
  const auto result = run_within_memory(interactive);
  if (!result) {
    platform::print_stderr("\n[error] " + result.error().message + "\n");
    if (interactive) pause_before_exit();
    static_cast<void>(platform::flush_stdout());
    return 1;
  }
  if (interactive && *result) pause_before_exit();
  static_cast<void>(platform::flush_stdout());
  return 0;
}

}  // namespace vemo
