#pragma once
// Whether a signed manifest fetched from the update server may lead to a download: its
// signature, where its archive is, its build against the running one, and the lowest system
// version it asks for. Pure functions of their inputs.

#include "Platform/System/SystemVersion.h"
#include "VelmoRelease/SignedUpdateManifest.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmo {

struct URLComponents;

struct HTTPSUpdatePolicy {
  // download (with the archive's URL) or up to date.
  struct Verdict {
    std::optional<std::string> download;  // none: up to date

    static Verdict downloading(std::string url) { return Verdict{std::move(url)}; }
    static Verdict upToDate() { return Verdict{}; }
    bool isUpToDate() const noexcept { return !download; }
    bool operator==(const Verdict&) const = default;
  };

  // Why a manifest is refused, one of the texts of `check`.
  struct Refusal : std::runtime_error {
    explicit Refusal(std::string reason) : std::runtime_error(reason), reason(std::move(reason)) {}
    std::string reason;
  };

  // "https" exactly (as written) with a host; or, only when local HTTP is allowed, "http" to
  // the host "127.0.0.1" or "localhost" exactly. A text that is no URL is never allowed.
  static bool isAllowed(std::string_view url, bool allowsLocalHTTP);
  static bool isAllowed(const URLComponents& url, bool allowsLocalHTTP);

  // The checks in their order, the first failing one refusing with its text: "manifest not
  // over https", "bad signature", "zip not over https", "zip on another host" (hosts as written,
  // letter case included; ports only when both or neither are written and equal), "bad file
  // name", "bad sha256" (also for an archive named for another build), "downgrade refused
  // (build N)"; then up to date for the running build, whatever minimumOS says; then "bad
  // minimumOS", "needs Linux <minimumOS>"; else download. Throws Refusal.
  static Verdict check(const SignedUpdateManifest& manifest, std::string_view from, std::int64_t currentBuild,
                       const OperatingSystemVersion& osVersion, std::string_view publicKey, bool allowsLocalHTTP);

  // minimumOS split at ".", empty pieces dropped: one to three whole integers (a leading "+" or
  // "-" taken), missing ones 0; none for anything else.
  static std::optional<OperatingSystemVersion> minimumVersion(std::string_view text);

  // Where the running system's name goes in "needs <system> <version>".
  static constexpr std::string_view systemName = "Linux";
};

}  // namespace velmo
