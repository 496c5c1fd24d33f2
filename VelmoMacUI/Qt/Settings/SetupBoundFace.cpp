/*
 * Moves both watches from the old face to the new one, so update() never runs for a face that was
 * replaced.
 */
#include "VelmoMacUI/Qt/Settings/SetupBoundFace.h"

namespace velmo {

void SetupBoundFace::setSetup(SetupFace* setup) {
  if (setup_ == setup) return;
  disconnect(modelWatch_);
  disconnect(busyWatch_);
  setup_ = setup;
  if (setup_) {
    modelWatch_ = connect(setup_, &SetupFace::modelChanged, this, [this] { update(); });
    busyWatch_ = connect(setup_, &SetupFace::busyChanged, this, [this] { update(); });
  }
  emit setupChanged();
  update();
}

}  // namespace velmo
