// analyse_mapping and donor_coverage over a main font and one donor font.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "remap/analysis.h"

using namespace vemo;

// The main font and the donor come from one input through split_pair. The main font is analysed on
// its own first, because the coverage checks below compare against its counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::FontPair pair = fuzz::split_pair(fuzz::as_input(data, size));
  const auto& mapping = fuzz::mapping();

  const auto analysis = analyse_mapping(pair.main, mapping);
  if (analysis) {
    fuzz::check(analysis->exact + analysis->mismatched + analysis->missing_source +
                        analysis->missing_target ==
                    mapping.size(),
                "every mapping entry is counted once");
    fuzz::check(analysis->missing_source_examples.size() <= kMaxExamples &&
                    analysis->mismatch_examples.size() <= kMaxExamples,
                "examples are bounded");
  }

  const DonorView donors[] = {{"donor.ttf", pair.donor}};
  const auto coverage = donor_coverage(pair.main, donors, mapping);
  // The comparison is between bools, so only true <= false fails. That case is a coverage result
  // without an analysis result.
  fuzz::check(coverage.has_value() <= analysis.has_value(),
              "coverage needs a main font that analyses");
  if (coverage) {
    // The check above aborts when coverage exists without analysis, so analysis can be
    // dereferenced here. Each source the main font lacks is either covered by the donor or still
    // remaining.
    fuzz::check(coverage->covered_source + coverage->remaining_source == analysis->missing_source,
                "coverage splits exactly the missing sources");
    fuzz::check(coverage->remaining_source_examples.size() <=
                    std::min<std::uint64_t>(coverage->remaining_source, kMaxExamples),
                "remaining examples are bounded");
  }
  return 0;
}
