#pragma once
// The short sound the tray app plays for a new request. A model without one stays silent.

namespace velmo {

class Chime {
 public:
  virtual ~Chime() = default;
  // Plays the sound once from its beginning; never fails.
  virtual void ring() = 0;
};

}  // namespace velmo
