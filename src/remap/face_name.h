// Which face names are accepted, and where the output goes by default.
#pragma once

#include <string_view>

#include "base/error.h"
#include "platform/platform.h"

namespace vemo {

Result<void> validate_face_name(std::string_view face_name);
Result<platform::OsPath> default_output_path(const platform::OsPath& input);

}  // namespace vemo
