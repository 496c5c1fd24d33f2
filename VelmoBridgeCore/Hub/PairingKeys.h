#pragma once
// The sealing keys of the phones paired with this Mac, read from the pairings file afresh on
// every call, so a pairing added or removed while the bridge runs counts at the next call.

#include "VelmoShared/Home/VelmoEnvironment.h"
#include "VelmoShared/Sealing/SealingKey.h"

#include <filesystem>
#include <functional>
#include <vector>

namespace velmo::PairingKeys {

using Provider = std::function<std::vector<SealingKey>()>;

// In stored order, one key per pairing whose id is its key's id and whose key is 32 bytes;
// the others are skipped. Empty when the file is missing or unreadable. Safe from any thread.
Provider provider(const std::filesystem::path& home);
// provider() of the environment's home folder.
Provider local(const EnvironmentMap& environment);

}  // namespace velmo::PairingKeys
