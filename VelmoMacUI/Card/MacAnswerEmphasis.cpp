/*
 * Derives both flags from one request. The guard is settled first because the always-allow offer
 * depends on it, so the two are never true together.
 */
#include "VelmoMacUI/Card/MacAnswerEmphasis.h"

#include "VelmoShared/Requests/VelmoRequest.h"

namespace velmo {

MacAnswerEmphasis MacAnswerEmphasis::of(const VelmoRequest& request) noexcept {
  MacAnswerEmphasis out;
  out.guardsAllow = (request.risk && request.risk->level() == CommandRisk::Level::high) || request.disguised.has_value();
  out.offersAlwaysAllow = request.alwaysAllow.has_value() && !out.guardsAllow;
  return out;
}

}  // namespace velmo
