// Puts the output bytes on disk under the output name through a temporary file.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/error.h"
#include "platform/platform.h"

namespace vemo {

// How publishing ended once the output stood under its name.
struct Published {
  // False when the output's directory could not be flushed: the output is complete, but its new
  // name might not survive a power loss.
  bool name_flushed = true;
  // Why not, when there was memory to say it.
  std::string flush_error;
};

// Never replaces an existing file and never leaves a partial file under `output`; a temporary
// file it created is removed on failure, on an exception and on a signal. Once the temporary
// file has the output's name, publishing has succeeded; the new name is then flushed to disk
// with its directory, and a failure there is told in the result. `before_rename` runs after the
// last existence test, just before the rename; only tests pass it.
Result<Published> publish_output(const platform::OsPath& output,
                                 std::span<const std::uint8_t> bytes,
                                 const std::function<void()>& before_rename = {});

}  // namespace vemo
