// The program's entry and driver.
#pragma once

#include "lib/error.h"

namespace vemo {

// Runs the tool; returns the process exit status.
int program_main();
// The whole run; on success tells whether the closing pause was asked for.
Result<bool> run(bool interactive);
void pause_before_exit();

}  // namespace vemo
