/*
 * Hands the command-line arguments to the hub and returns its status.
 */
#include "hub/Hub.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  // Skips the program name, unless argc is 0 and there is none.
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return velmo::runHub(std::move(arguments));
}
