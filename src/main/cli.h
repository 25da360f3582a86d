// The command line: options, usage text and the command-line stage of the run.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/platform.h"

namespace vemo {

struct CliOptions {
  platform::OsPath input;
  std::vector<platform::OsPath> donors;
  std::optional<platform::OsPath> output;
  std::optional<std::string> face_name;
  bool allow_missing = false;
  bool check = false;
};

extern const std::string_view kUsageText;

// Parses the arguments (program path skipped). "-h"/"--help" writes the usage text and ends
// the process with status 0; a missing input writes the usage text before failing.
Result<CliOptions> parse_command_line(std::span<const platform::OsPath> args);

}  // namespace vemo
