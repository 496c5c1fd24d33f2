#pragma once
// Writes a file that is wholly ours into an agent's folder (a hooks file, a plug-in script),
// keeps it current and deletes it on disconnect, saving a backup of the old bytes first each
// time. The content and its check come from the caller; the backups and the writing are the
// same as the hooks-file installer's.

#include "VelmoMacUI/AgentHooks/HookInstalling.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velmo {

class OwnHookFileInstaller : public HookInstalling {
 public:
  using Clock = std::function<Date()>;
  // The exact bytes the file must hold, for the tool's path; may throw.
  using Make = std::function<std::string(std::string_view velmoBin)>;
  using Validate = std::function<bool(std::string_view bytes)>;
  using Content = std::function<nlohmann::json(std::string_view velmoBin)>;

  OwnHookFileInstaller(std::filesystem::path file, std::filesystem::path backupDir, std::string backupPrefix,
                       std::string velmoBin, Clock now, Make make, Validate validate)
      : file_(std::move(file)),
        backupDir_(std::move(backupDir)),
        backupPrefix_(std::move(backupPrefix)),
        velmoBin_(std::move(velmoBin)),
        now_(std::move(now)),
        make_(std::move(make)),
        validate_(std::move(validate)) {}
  // For a JSON file: the object serialized as the hooks-file installer writes, and checked to
  // read as an object.
  OwnHookFileInstaller(std::filesystem::path file, std::filesystem::path backupDir, std::string backupPrefix,
                       std::string velmoBin, Clock now, Content content);

  // The bytes install would write now.
  std::string data() const { return make_(velmoBin_); }
  HookInstallOutcome install() const override;
  HookInstallOutcome uninstall() const override;

  const std::filesystem::path& file() const noexcept { return file_; }

 private:
  std::string backupExtension() const;
  std::filesystem::path backup(const std::string& bytes) const;
  void removeLeftovers() const;

  std::filesystem::path file_, backupDir_;
  std::string backupPrefix_, velmoBin_;
  Clock now_;
  Make make_;
  Validate validate_;
};

}  // namespace velmo
