#include "bridge/BridgeHost.h"

#include <exception>
#include <iostream>

int main() {
  try {
    return velmo::BridgeHost::run(velmo::processEnvironment());
  } catch (const std::exception& error) {
    std::cerr << "velmo-bridge: " << error.what() << "\n";
  }
  return 1;
}
