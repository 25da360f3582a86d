// Donor fonts as the front end holds them, the face-name prompt and path identity.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/platform.h"
#include "remap/analysis.h"
#include "remap/donor_view.h"

namespace vemo {

struct Donor {
  platform::OsPath path;
  std::string label;  // display text of `path`
  platform::FileBytes data;
};

Result<Donor> load_donor(const platform::OsPath& path, const platform::OsPath& input);
Result<std::vector<Donor>> load_donor_list(std::span<const platform::OsPath> paths,
                                           const platform::OsPath& input);
// Views borrow from `donors`; they stay valid while the list is not changed.
std::vector<DonorView> donor_views(const std::vector<Donor>& donors);

// Asks for the face name on the console; the answer trimmed of white space.
Result<std::string> prompt_face_name();

std::string missing_after_donors_message(const DonorCoverage& coverage);

// True when both paths name the same file; falls back to comparing the paths as given.
bool same_file(const platform::OsPath& a, const platform::OsPath& b);

}  // namespace vemo
