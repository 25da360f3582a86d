// What the common steps of a run hand to the mode that follows them.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "main/cli.h"
#include "main/donors.h"
#include "platform/platform.h"
#include "remap/analysis.h"
#include "remap/mapping.h"

namespace vemo {

struct RunState {
  CliOptions options;
  bool interactive = false;
  std::vector<MappingEntry> mapping;
  platform::FileBytes input_bytes;
  MappingAnalysis analysis;
  std::vector<Donor> donors;  // build mode may add more
};

// One report line: label (ending in "=") + value + "\n", appended to `text` or printed.
void append_report_line(std::string& text, std::string_view label, std::string_view value);
void append_report_line(std::string& text, std::string_view label, std::uint64_t value);
void print_report_line(std::string_view label, std::string_view value);
void print_report_line(std::string_view label, std::uint64_t value);

// Check mode: the report, nothing written, never a pause.
Result<void> run_check_mode(const RunState& state);
// Build mode: donor stage, face name, output path, build, publish, report. Returns whether
// the face name was asked for at the console.
Result<bool> run_build_mode(RunState& state);

}  // namespace vemo
