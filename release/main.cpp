/*
 * Passes the arguments after the program's name, if there is one, to ReleaseTool::run.
 */
#include "release/ReleaseTool.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return velmo::ReleaseTool::run(arguments, velmo::processEnvironment(), std::cout, std::cerr);
}
