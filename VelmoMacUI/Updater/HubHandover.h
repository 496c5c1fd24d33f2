#pragma once
// What an installation tells the next start about the hub: hub-handover.json in the updater's
// caches folder, written before the app is replaced and consumed at the next launch, which then
// restarts the hub only when its velmod changed, registers it again when the update left it
// unregistered, and starts it when it is not running.

#include "Platform/LoginServices/LoginServices.h"
#include "Platform/Process/CommandRunner.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct HubHandover {
  // {"velmodSHA256":"…","hubWasEnabled":true}, compact, in this order; the digest left out
  // when the program could not be read.
  struct Marker {
    std::optional<std::string> velmodSHA256;
    bool hubWasEnabled = false;

    std::string encoded() const;
    // Nothing for anything but an object with a boolean "hubWasEnabled"; a digest that is not
    // a string counts as none.
    static std::optional<Marker> decode(std::string_view bytes) noexcept;
    bool operator==(const Marker&) const = default;
  };

  // The hub's program inside an app folder.
  static constexpr std::string_view velmod = "bin/velmod";

  std::filesystem::path marker;                 // UpdaterPaths::handover()
  std::shared_ptr<const LoginServices> services;
  std::shared_ptr<const CommandRunner> runner;  // runs systemctl, each run time-limited
  std::filesystem::path systemctl;
  std::string unitName;                         // the hub's unit
  // The user's copy of the unit, pointed at the running app's velmod before a reload; none
  // where the service manager reads the unit from the app itself.
  std::optional<std::filesystem::path> unit;

  // The digest of the app's velmod and whether the hub is enabled, written with the private
  // writer. Throws filesystem_error when the marker cannot be written.
  void prepare(const std::filesystem::path& app) const;
  // Removes the marker. Never fails.
  void discard() const noexcept;
  // Consumes the marker and settles the hub for the app that now runs; the lines say what it
  // did, at most three, none without a marker. Never throws.
  std::vector<std::string> afterLaunch(const std::filesystem::path& app) const;

 private:
  // systemctl's result; none when it could not be run.
  std::optional<CommandResult> systemctlRun(const std::vector<std::string>& arguments) const noexcept;
  bool systemctlSucceeds(const std::vector<std::string>& arguments) const noexcept;
  bool hubIsActive() const noexcept;
};

}  // namespace velmo
