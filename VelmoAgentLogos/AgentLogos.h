#pragma once
// The agents' logo images, found in the bundle "Velmo_VelmoAgentLogos.bundle": one PNG per
// agent with artwork, named "agent-<id>.png", and "agent-<id>-dark.png" where the agent has a
// dark variant. The bundle is looked for once, in a list of folders; when none holds it, that
// is logged once and every lookup finds nothing, so chips are drawn without logos and the
// process carries on.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace velmo {

class Bundle;

class AgentLogos {
 public:
  static constexpr std::string_view bundleName = "Velmo_VelmoAgentLogos.bundle";
  using Log = std::function<void(std::string_view line)>;

  // The folders the running program looks in: the installed app's share/velmo-dassik, this
  // module's own folder in the source tree, the install prefix itself.
  static std::vector<std::filesystem::path> installedFolders();
  // The process's logos over installedFolders(), logging to standard error.
  static AgentLogos& shared();

  AgentLogos(std::vector<std::filesystem::path> folders, Log log);
  ~AgentLogos();
  AgentLogos(const AgentLogos&) = delete;
  AgentLogos& operator=(const AgentLogos&) = delete;

  // The PNG of an image resource name; nothing when the bundle or that image is missing. A
  // name that would leave the bundle finds nothing.
  std::optional<std::filesystem::path> path(std::string_view name) const;
  // The bundle's folder, once found.
  std::optional<std::filesystem::path> folder() const;

 private:
  const Bundle* bundle() const;

  std::vector<std::filesystem::path> folders_;
  Log log_;
  mutable std::once_flag located_;
  mutable std::shared_ptr<const Bundle> bundle_;
};

}  // namespace velmo
