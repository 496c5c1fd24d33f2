#include "cli/cloud/CloudCommands.h"

#include <string>
#include <vector>

// velmo runs this for `velmo cloud ...`, with the words after "cloud".
int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  velmo::CloudCommands::run(arguments);
}
