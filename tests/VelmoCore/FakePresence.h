#pragma once
// A presence source whose readings the test sets, counting how often it is asked.

#include "Platform/Presence/PresenceSource.h"

#include <optional>

namespace velmo::testing {

class FakePresence final : public PresenceSource {
 public:
  std::optional<double> idle;
  bool unavailable = false;
  mutable int idleAsked = 0;
  mutable int screenAsked = 0;

  std::optional<double> idleSeconds() const override {
    ++idleAsked;
    return idle;
  }
  bool screenUnavailable() const override {
    ++screenAsked;
    return unavailable;
  }
  int asked() const { return idleAsked + screenAsked; }
};

}  // namespace velmo::testing
