#pragma once
// One hub per home folder. Two hubs on one home would write the same request, conversation and
// token files over each other, so the hub holds a lock on a file in the home for its whole life,
// with its process id in it; the kernel lets go of the lock when the process ends, however it
// ends.

#include "VelmoShared/Home/FileLock.h"

#include <filesystem>
#include <string_view>

namespace velmo::HomeLock {

inline constexpr std::string_view fileName = ".velmod.lock";

// Takes the home's lock and writes this process's id into it. When another hub holds it, fails
// through HubOutput::fail with "another hub is using <home> (pid <n>)"; when the lock cannot be
// taken at all, with the reason.
FileLock take(const std::filesystem::path& home);

}  // namespace velmo::HomeLock
