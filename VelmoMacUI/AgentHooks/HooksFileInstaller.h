#pragma once
// Puts one agent's hook entries into the agent's JSON settings file and takes them out again,
// while the file stays the user's: every hook, group and key of theirs survives both, the file
// keeps its mode, and a copy of the old bytes goes to the backup folder before each change.
// Uninstall puts back the bytes of the newest backup that holds exactly what is left. A file
// the agent saves meanwhile is read and merged again, so the user's change stays.

#include "VelmoMacUI/AgentHooks/HookFileLayout.h"
#include "VelmoMacUI/AgentHooks/HookInstalling.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velmo {

class HooksFileInstaller : public HookInstalling {
 public:
  using Outcome = HookInstallOutcome;
  using Clock = std::function<Date()>;

  HooksFileInstaller(HookFileLayout layout, std::filesystem::path file, std::filesystem::path backupDir,
                     std::string velmoBin, Clock now)
      : layout_(std::move(layout)),
        file_(std::move(file)),
        backupDir_(std::move(backupDir)),
        velmoBin_(std::move(velmoBin)),
        now_(std::move(now)) {}

  HookInstallOutcome install() const override;
  HookInstallOutcome uninstall() const override;

  // Pretty-printed with sorted keys and "/" as is, then one line feed.
  static std::string serialize(const nlohmann::json& object);

  // The steps on the file's text, without the disk. The file's object: empty for blank
  // bytes; throws malformed when it is not an object or a part install edits has another type.
  nlohmann::json parse(std::string_view bytes) const;
  // The object without our entries; `removed` counts what went.
  nlohmann::json removingOurs(const nlohmann::json& object, std::size_t& removed) const;
  // The object with the current entries added after the user's.
  nlohmann::json adding(nlohmann::json object) const;
  bool isOurs(std::string_view command) const;

  const HookFileLayout& layout() const noexcept { return layout_; }
  const std::filesystem::path& file() const noexcept { return file_; }

 private:
  struct Loaded;
  Loaded load() const;
  std::optional<std::filesystem::path> write(const std::string& bytes, const Loaded& loaded) const;
  std::optional<std::string> restorable(const nlohmann::json& object) const;
  std::filesystem::path saveBackup(const std::string& bytes) const;
  // What a setup killed while it wrote left in the agent's folder and the backup folder.
  void removeLeftovers() const;

  HookFileLayout layout_;
  std::filesystem::path file_, backupDir_;
  std::string velmoBin_;
  Clock now_;
};

}  // namespace velmo
