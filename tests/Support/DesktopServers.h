#pragma once
// Desktop servers of the tests' own: a private D-Bus session bus and a virtual X display, each
// started on its own and stopped by its process id.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace velmo::testing {

// A session bus that only this test uses, with nothing activatable on it.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when the bus did not start.
  const std::string& address() const noexcept { return address_; }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  std::string address_;
};

// An X display of Xvfb's, without a window manager or a compositor. It does not reset when its
// last client leaves, so a test may connect and disconnect one after the other.
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N"; empty when Xvfb did not start.
  const std::string& name() const noexcept { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace velmo::testing
