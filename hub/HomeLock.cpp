/*
 * Turns the outcome of ProcessLock::take into a held lock or a start-up failure; no return follows
 * either fail call, so take relies on fail not coming back.
 */
#include "hub/HomeLock.h"

#include "VelmoShared/Home/ProcessLock.h"
#include "hub/HubOutput.h"

#include <string>

namespace velmo::HomeLock {
namespace fs = std::filesystem;

FileLock take(const fs::path& home) {
  const fs::path file = home / fileName;
  try {
    auto taken = ProcessLock::take(file);
    if (auto* lock = std::get_if<FileLock>(&taken)) return std::move(*lock);
    // The holder's id is optional; without one the message says "pid unknown".
    const auto pid = std::get<ProcessLock::Held>(taken).holder;
    HubOutput::fail("another hub is using " + home.string() + " (pid " + (pid ? std::to_string(*pid) : "unknown") +
                    ")");
  } catch (const fs::filesystem_error& error) {
    HubOutput::fail("cannot lock " + file.string() + ": " + error.code().message());
  }
}

}  // namespace velmo::HomeLock
