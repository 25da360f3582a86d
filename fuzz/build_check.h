// The build under fuzzing: whatever build_font accepts is a font the tool reads again.
#pragma once

#include <span>

#include "fuzz/fuzz_support.h"
#include "pipeline/build.h"
#include "remap/analysis.h"

namespace vemo::fuzz {

inline void check_build(Input main, std::span<const DonorView> donors) {
  const auto& entries = mapping();
  // Missing sources are allowed so that fonts without the mapping's characters reach the end.
  const BuildOptions options{"Fuzz Gothic", true};
  const auto built = build_font(main, donors, entries, options);
  if (!built) return;
  const BuildReport& report = built->report;
  check(report.mapping_applied + report.missing_source == entries.size(),
        "every mapping entry is applied or missing");
  check(report.output_bytes == built->font_data.size(), "the output size is reported");

  // The output opens as a main font and keeps every source the build resolved.
  const auto analysis = analyse_mapping(built->font_data, entries);
  check(analysis.has_value(), "the output analyses as a main font");
  check(analysis->missing_source <= report.missing_source, "the output keeps resolved sources");
}

}  // namespace vemo::fuzz
