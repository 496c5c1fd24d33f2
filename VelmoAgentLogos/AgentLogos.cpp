/*
 * Finds logo images by way of one bundle search that the other lookups share. The first lookup
 * walks the folders in order and keeps the first bundle that opens; later ones reuse that result,
 * found or not. A missing bundle becomes an empty optional.
 */
#include "VelmoAgentLogos/AgentLogos.h"

#include "Platform/System/UserAccount.h"
#include "VelmoShared/Localization/Bundle.h"

#include <cstdio>
#include <string>

namespace velmo {
namespace fs = std::filesystem;

std::vector<fs::path> AgentLogos::installedFolders() {
  std::vector<fs::path> out;
  const auto prefix = UserAccount::installPrefix();
  // Order is priority: the installed resources win over the compiled-in folder, which is the only
  // entry without a prefix.
  if (prefix) out.push_back(Bundle::installedResources(*prefix));
  out.emplace_back(VELMO_AGENT_LOGOS_DIR);
  if (prefix) out.push_back(*prefix);
  return out;
}

AgentLogos& AgentLogos::shared() {
  static AgentLogos logos(installedFolders(), [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  });
  return logos;
}

AgentLogos::AgentLogos(std::vector<fs::path> folders, Log log) : folders_(std::move(folders)), log_(std::move(log)) {}

AgentLogos::~AgentLogos() = default;

const Bundle* AgentLogos::bundle() const {
  // Concurrent first callers wait here for one search. A failed search also counts as done, so a
  // bundle added later goes unnoticed by this object.
  std::call_once(located_, [this] {
    std::string tried;
    for (const auto& folder : folders_) {
      if ((bundle_ = Bundle::open(folder / bundleName))) return;
      tried += (tried.empty() ? "" : ", ") + folder.string();
    }
    // A missing picture must not end the process: it also runs the cloud bridge.
    if (log_) log_("agent logos missing: " + tried);
  });
  return bundle_.get();
}

std::optional<fs::path> AgentLogos::path(std::string_view name) const {
  const Bundle* found = bundle();
  return found ? found->path(name, "png") : std::nullopt;
}

std::optional<fs::path> AgentLogos::folder() const {
  const Bundle* found = bundle();
  return found ? std::optional<fs::path>(found->folder()) : std::nullopt;
}

}  // namespace velmo
