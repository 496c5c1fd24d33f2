// velmo-model sounds on|off: the switch of the request chime, written as the app writes it.

#include "tests/tools/ModelCommands.h"

#include "VelmoMacUI/Model/MacModel.h"

#include <iostream>

namespace velmo::ModelCommands {

int sounds(Arguments arguments) {
  if (arguments.size() != 1 || (arguments[0] != "on" && arguments[0] != "off")) return 2;
  // Nothing runs on the main thread: the switch needs no hub.
  auto model = MacModel::live(processEnvironment(), [](MacModel::Task) {});
  model->setSoundsOn(arguments[0] == "on");
  std::cout << "soundsOn " << (model->soundsOn() ? "true" : "false") << "\n";
  return 0;
}

}  // namespace velmo::ModelCommands
