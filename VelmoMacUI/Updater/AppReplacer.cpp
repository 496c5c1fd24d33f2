#include "VelmoMacUI/Updater/AppReplacer.h"

#include "Platform/Process/DetachedProcess.h"
#include "Platform/System/FolderExchange.h"
#include "VelmoShared/Crypto/SecureRandom.h"

#include <string>

namespace velmo {

void FolderReplacer::replace(const std::filesystem::path& app, const std::filesystem::path& with) const {
  FolderExchange::replace(app, with, "." + app.filename().string() + "." + SecureRandom::uuidString(true) + ".tmp");
}

const char* const DetachedRelauncher::script =
    "pid=$1\n"
    "n=0\n"
    "while kill -0 \"$pid\" 2>/dev/null && [ \"$n\" -lt 100 ]; do\n"
    "  sleep 0.1\n"
    "  n=$((n + 1))\n"
    "done\n"
    "sleep 0.5\n"
    "exec \"$2/bin/velmo-dassik\"\n";

void DetachedRelauncher::relaunch(const std::filesystem::path& app) const {
  try {
    DetachedProcess::spawn("/bin/sh", {"sh", "-c", script, "velmo-relaunch", std::to_string(waitsFor), app.string()});
  } catch (const std::exception&) {
    // The new build is on disk; the running app goes on, and the next start is the new one.
    return;
  }
  if (terminate) terminate();
}

}  // namespace velmo
