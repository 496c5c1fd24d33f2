/*
 * Makes a function that lists the usable sealing keys of the stored pairings.
 */
#include "VelmoBridgeCore/Hub/PairingKeys.h"

#include "VelmoShared/Pairing/PairingStore.h"

namespace velmo::PairingKeys {

Provider provider(const std::filesystem::path& home) {
  // The closure owns its store, so the provider can be copied and kept after this call returns.
  return [store = PairingStore(home)] {
    std::vector<SealingKey> keys;
    for (const Pairing& pairing : store.all()) {
      if (pairing.id != PairingLink::keyID(pairing.key)) continue;
      if (std::optional<SealingKey> key = SealingKey::make(pairing.key)) keys.push_back(std::move(*key));
    }
    return keys;
  };
}

Provider local(const EnvironmentMap& environment) { return provider(VelmoEnvironment::home(environment)); }

}  // namespace velmo::PairingKeys
