/*
 * Records the command-line arguments after the program's own path, then returns the tool's exit
 * status.
 */
#include <vector>

#include "main/program.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  std::vector<vemo::platform::OsPath> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  vemo::platform::set_command_line(std::move(args));
  return vemo::program_main();
}
