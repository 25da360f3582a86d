// Puts the output bytes on disk under the output name through a temporary file.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/error.h"
#include "platform/platform.h"

namespace vemo {

// Never replaces an existing file and never leaves a partial file under `output`; a temporary
// file it created is removed on failure, on an exception and on an interrupt. The new name is
// flushed to disk with its directory. `before_rename` runs after the last existence test,
// just before the rename; only tests pass it.
Result<void> publish_output(const platform::OsPath& output, std::span<const std::uint8_t> bytes,
                            const std::function<void()>& before_rename = {});

}  // namespace vemo
