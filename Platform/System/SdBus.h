#pragma once
// libsystemd's D-Bus client, loaded on first use. Only Platform's own sources include this.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>

namespace velmo {

struct SdBusLibrary {
  decltype(&sd_bus_open_system) openSystem = nullptr;
  decltype(&sd_bus_open_user) openUser = nullptr;
  decltype(&sd_bus_set_method_call_timeout) setMethodCallTimeout = nullptr;
  decltype(&sd_bus_get_property_trivial) getPropertyTrivial = nullptr;
  decltype(&sd_bus_call_method) callMethod = nullptr;
  decltype(&sd_bus_match_signal) matchSignal = nullptr;
  decltype(&sd_bus_message_enter_container) enterContainer = nullptr;
  decltype(&sd_bus_message_exit_container) exitContainer = nullptr;
  decltype(&sd_bus_message_peek_type) peekType = nullptr;
  decltype(&sd_bus_message_read_basic) readBasic = nullptr;
  decltype(&sd_bus_message_unref) messageUnref = nullptr;
  decltype(&sd_bus_process) process = nullptr;
  decltype(&sd_bus_get_fd) getFd = nullptr;
  decltype(&sd_bus_get_events) getEvents = nullptr;
  decltype(&sd_bus_get_timeout) getTimeout = nullptr;
  decltype(&sd_bus_slot_unref) slotUnref = nullptr;
  decltype(&sd_bus_error_free) errorFree = nullptr;
  decltype(&sd_bus_close) close = nullptr;
  decltype(&sd_bus_unref) unref = nullptr;

  // Nothing when libsystemd is missing.
  static std::optional<SdBusLibrary> load();
  static const SdBusLibrary* shared();
};

// A method call waits no longer than this: a wedged bus must not hold a hook call or the app's
// start for sd-bus's default 25 s.
inline constexpr std::uint64_t busTimeoutMicroseconds = 500'000;

}  // namespace velmo
