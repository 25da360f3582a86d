// The front end (src/main), the top layer: command line, prompts, reports, publishing. May
// include every other layer.
//
// The program's entry and driver.
#pragma once

#include "base/error.h"

namespace vemo {

// Runs the tool; returns the process exit status.
int program_main();
// The whole run; on success tells whether the closing pause was asked for.
Result<bool> run(bool interactive);
void pause_before_exit();

}  // namespace vemo
