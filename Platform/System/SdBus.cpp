/*
 * Fills a table of libsystemd function pointers at run time, so that sd-bus calls go through the
 * table instead of being linked in. load() gives a table with every pointer bound or no table at
 * all, which lets a holder call through it without testing single members for null. shared() gets
 * its table by way of DynamicLibrary::loaded.
 */
#include "Platform/System/SdBus.h"

#include "Platform/System/DynamicLibrary.h"

namespace velmo {

std::optional<SdBusLibrary> SdBusLibrary::load() {
  using DynamicLibrary::bind;
  void* systemd = DynamicLibrary::open("libsystemd.so.0");
  if (!systemd) return std::nullopt;
  SdBusLibrary out;
  // The first name that does not bind ends the chain and the partly filled table is dropped, so a
  // libsystemd that lacks one of these functions is treated like a missing one.
  if (!bind(systemd, "sd_bus_open_system", out.openSystem) || !bind(systemd, "sd_bus_open_user", out.openUser) ||
      !bind(systemd, "sd_bus_set_method_call_timeout", out.setMethodCallTimeout) ||
      !bind(systemd, "sd_bus_get_property_trivial", out.getPropertyTrivial) ||
      !bind(systemd, "sd_bus_call_method", out.callMethod) || !bind(systemd, "sd_bus_match_signal", out.matchSignal) ||
      !bind(systemd, "sd_bus_message_enter_container", out.enterContainer) ||
      !bind(systemd, "sd_bus_message_exit_container", out.exitContainer) ||
      !bind(systemd, "sd_bus_message_peek_type", out.peekType) ||
      !bind(systemd, "sd_bus_message_read_basic", out.readBasic) ||
      !bind(systemd, "sd_bus_message_unref", out.messageUnref) || !bind(systemd, "sd_bus_process", out.process) ||
      !bind(systemd, "sd_bus_get_fd", out.getFd) || !bind(systemd, "sd_bus_get_events", out.getEvents) ||
      !bind(systemd, "sd_bus_get_timeout", out.getTimeout) || !bind(systemd, "sd_bus_slot_unref", out.slotUnref) ||
      !bind(systemd, "sd_bus_error_free", out.errorFree) || !bind(systemd, "sd_bus_close", out.close) ||
      !bind(systemd, "sd_bus_unref", out.unref)) {
    return std::nullopt;
  }
  return out;
}

const SdBusLibrary* SdBusLibrary::shared() { return DynamicLibrary::loaded<SdBusLibrary>(); }

}  // namespace velmo
