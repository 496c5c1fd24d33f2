/*
 * Turns log lines into a status and the status into the panel's text. Reading a line changes
 * nothing in place but returns the next status, so a caller must feed lines in log order and keep
 * each result.
 */
#include "VelmoMacUI/MenuBar/BridgeStatus.h"

#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/MenuBar/MacL10nBridge.h"

namespace velmo {

BridgeStatus BridgeStatus::after(std::string_view line, Date at) const {
  // Both ends must match; what stands between them is ignored.
  if (line.starts_with("VelmoBridge ") && line.ends_with(" started")) return starting();
  if (line.starts_with("hub unreachable") || line.starts_with("hub stream ended")) return waitingForHub();
  if (line.starts_with("hub connected") || line.starts_with("sync: ") || line.starts_with("replies applied")) {
    return synced(at);
  }
  for (const std::string_view prefix : failurePrefixes) {
    // "store save failed: CKErrorDomain 9" leaves "CKErrorDomain 9", the form that text() looks
    // for.
    if (line.starts_with(prefix)) return failed(std::string(line.substr(prefix.size())));
  }
  return *this;
}

std::string BridgeStatus::text() const {
  struct Texts {
    std::string operator()(const Synced& synced) const { return MacL10n::bridgeSynced(MacL10n::timeOfDay(synced.at)); }
    std::string operator()(const Failed& failed) const {
      // Compared whole: "CKErrorDomain 90" is some other failure.
      if (failed.text == "CKErrorDomain 9") return MacL10n::bridgeNoAccount();
      if (failed.text == "CKErrorDomain 3" || failed.text == "CKErrorDomain 4") return MacL10n::bridgeNoNetwork();
      return MacL10n::bridgeError(failed.text);
    }
    std::string operator()(const Starting&) const { return MacL10n::bridgeStarting(); }
    std::string operator()(const WaitingForHub&) const { return MacL10n::bridgeWaiting(); }
  };
  // The visitor needs an overload for each alternative, so a new status without a text does not
  // compile.
  return std::visit(Texts{}, value);
}

}  // namespace velmo
