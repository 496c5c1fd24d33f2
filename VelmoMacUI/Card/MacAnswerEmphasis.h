#pragma once
// Whether a request's card guards its Allow answer (a click on the button only, no shortcut)
// and whether it offers the always-allow answer.

namespace velmo {

struct VelmoRequest;

struct MacAnswerEmphasis {
  bool guardsAllow = false;        // a high risk, or hidden characters in the request
  bool offersAlwaysAllow = false;  // an offer, on a request that is not guarded

  // Reads only the request's risk, hidden-text report and always-allow offer.
  static MacAnswerEmphasis of(const VelmoRequest& request) noexcept;

  bool operator==(const MacAnswerEmphasis&) const = default;
};

}  // namespace velmo
