/*
 * Passes the command line's words, without the program's own name, to velmo::CLI::run.
 */
#include "cli/CLI.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  velmo::CLI::run(arguments);
}
