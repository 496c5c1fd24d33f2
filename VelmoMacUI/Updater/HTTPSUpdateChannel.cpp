/*
 * Fetches a signed manifest and the zip it names into the mirror folder, and writes latest.json
 * only once that zip stands there with the expected digest. refreshing() is the outer layer: it
 * keeps the interval, records the time, turns exceptions from check() into a rejected outcome and
 * clears latest.json unless the outcome is Ready. check() does the work in order: manifest,
 * policy, zip, latest.json. The mirror carries state between runs, namely the last check's time
 * and a zip that can be used again.
 */
#include "VelmoMacUI/Updater/HTTPSUpdateChannel.h"

#include "Platform/System/ErrorCause.h"
#include "Platform/URLSession/URLComponents.h"
#include "VelmoRelease/FileDigest.h"
#include "VelmoRelease/HTTPSUpdatePolicy.h"
#include "VelmoRelease/SignedUpdateManifest.h"
#include "VelmoRelease/UpdateChannel.h"
#include "VelmoRelease/UpdateManifest.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Text/ASCII.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace velmo {

namespace fs = std::filesystem;
using Outcome = HTTPSUpdateChannel::Outcome;

namespace {

Outcome rejected(std::string reason, std::string cause = {}) {
  return {Outcome::Rejected{std::move(reason), std::move(cause)}};
}

void removeQuietly(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

bool offHTTPS(const std::optional<std::string>& finalURL, bool allowsLocalHTTP) {
  return finalURL && !HTTPSUpdatePolicy::isAllowed(*finalURL, allowsLocalHTTP);
}

std::optional<std::string> digestOf(const fs::path& file) {
  try {
    return FileDigest::sha256(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<double> HTTPSUpdateChannel::decodeLastCheck(std::string_view text) {
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole text must be one finite number: "12.5" passes, while " 12", "12.5s" and "inf" give
  // nothing.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds)) {
    return std::nullopt;
  }
  return seconds;
}

// Whole seconds and their fraction apart, so that a time such as .25 s stays exact.
std::string HTTPSUpdateChannel::encodeLastCheck(Date at) {
  // Rounding down keeps the fraction from going negative before the epoch: -0.25 s becomes -1 and
  // 0.75.
  const auto whole = std::chrono::floor<std::chrono::seconds>(at.time_since_epoch());
  const auto fraction = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch() - whole);
  const double seconds = static_cast<double>(whole.count()) + static_cast<double>(fraction.count()) / 1e9;
  char text[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double,
  // which fits well within 64 characters.
  const auto result = std::to_chars(text, text + sizeof text, seconds);
  return std::string(text, result.ptr);
}

std::optional<HTTPSUpdateChannel::Date> HTTPSUpdateChannel::lastCheck() const {
  try {
    const auto text = PrivateFile::read(mirror / lastCheckName, 4096);
    if (!text) return std::nullopt;
    const auto seconds = decodeLastCheck(*text);
    if (!seconds) return std::nullopt;
    // Beyond what a date holds is no time of a check.
    if (std::abs(*seconds) > 1e11) return std::nullopt;
    // 12.25 splits into 12 s and 250,000,000 ns. Should the fraction round up to a full second,
    // the sum simply carries it.
    const double whole = std::floor(*seconds);
    return Date(std::chrono::duration_cast<Date::duration>(
        std::chrono::seconds(static_cast<std::int64_t>(whole)) +
        std::chrono::nanoseconds(std::llround((*seconds - whole) * 1e9))));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The channel is taken by value so that the coroutine owns its copy: the caller's may be gone
// while this one is suspended.
boost::asio::awaitable<Outcome> HTTPSUpdateChannel::refreshing(HTTPSUpdateChannel channel, std::int64_t currentBuild,
                                                               bool force) {
  const auto& mirror = channel.mirror;
  const Date started = channel.now();
  if (!force) {
    // With an interval of 3600 s, a check 600 s ago skips this one and a check exactly 3600 s ago
    // does not. A last check in the future, as after the clock was set back, never blocks.
    if (const auto last = channel.lastCheck(); last && started >= *last && started - *last < channel.interval) {
      co_return Outcome{Outcome::Skipped{}};
    }
  }
  // Private, as the caches folder it is in: the updater refuses a channel others may write.
  try {
    PrivateFile::makeFolder(mirror);
  } catch (const std::exception&) {
    // the writes below fail and say so
  }
  // Recorded before the network is touched, so a failed check too waits a whole interval.
  try {
    PrivateFile::write(mirror / lastCheckName, encodeLastCheck(started));
  } catch (const std::exception&) {
    // the next unforced refresh goes ahead sooner; nothing worse
  }
  Outcome outcome = rejected("manifest unreachable");
  try {
    outcome = co_await channel.check(currentBuild);
  } catch (const std::exception& error) {
    // a transport or file fault check() did not expect; the outcome stays rejected
    outcome = rejected("manifest unreachable", causeOf(error));
  }
  // An up-to-date outcome clears latest.json as well; a skipped refresh has returned above and
  // leaves it as it was.
  if (!std::holds_alternative<Outcome::Ready>(outcome.value)) removeQuietly(mirror / UpdateManifest::fileName);
  co_return outcome;
}

boost::asio::awaitable<Outcome> HTTPSUpdateChannel::check(std::int64_t currentBuild) const {
  if (!HTTPSUpdatePolicy::isAllowed(manifestURL, allowsLocalHTTP)) co_return rejected("manifest not over https");
  if (!transport) co_return rejected("manifest unreachable");

  std::optional<UpdateTransport::Fetched> fetched;
  std::string unreachable;
  try {
    fetched = co_await transport->data(manifestURL);
  } catch (const std::exception& error) {
    unreachable = causeOf(error);
  }
  if (!fetched) co_return rejected("manifest unreachable", unreachable);
  // The body is not decoded until the address it finally came from has passed too.
  if (offHTTPS(fetched->finalURL, allowsLocalHTTP)) co_return rejected("redirected off https");

  std::optional<SignedUpdateManifest> manifest;
  try {
    manifest = SignedUpdateManifest::decode(std::string_view(reinterpret_cast<const char*>(fetched->body.data()), fetched->body.size()));
  } catch (const std::exception& error) {
    co_return rejected("manifest unreadable", causeOf(error));
  }

  std::string zipURL;
  try {
    const auto verdict = HTTPSUpdatePolicy::check(*manifest, manifestURL, currentBuild, osVersion, publicKey, allowsLocalHTTP);
    if (verdict.isUpToDate()) co_return Outcome{Outcome::UpToDate{}};
    // A verdict that is not up to date must carry a download, as it is dereferenced untested.
    zipURL = *verdict.download;
  } catch (const HTTPSUpdatePolicy::Refusal& refusal) {
    co_return rejected(refusal.reason);
  } catch (const std::exception& error) {
    co_return rejected("manifest refused", causeOf(error));
  }

  // The policy has made sure the name is safe to join to the folder.
  const auto zip = URLComponents::parse(zipURL);
  if (!zip) co_return rejected("manifest refused");
  const std::string name = zip->lastPathComponent();
  const fs::path destination = mirror / name;
  std::string expected = manifest->sha256;
  // Digests are compared as text, so "AB12" must become "ab12" first; latest.json gets this form
  // too.
  for (char& c : expected) c = Text::asciiLowercased(c);

  // A zip kept from an earlier run is used again if its digest still matches. A missing or
  // unreadable one gives no digest, which equals no text, and is downloaded.
  if (digestOf(destination) != expected) {
    const fs::path temporary = mirror / UpdateChannel::temporaryName(name);
    // The outer optional is empty when the download threw; the inner one is empty when it gave no
    // final address.
    std::optional<std::optional<std::string>> finalURL;
    std::string zipUnreachable;
    try {
      finalURL = co_await transport->download(zipURL, temporary);
    } catch (const std::exception& error) {
      zipUnreachable = causeOf(error);
    }
    if (!finalURL) {
      removeQuietly(temporary);
      co_return rejected("zip unreachable", zipUnreachable);
    }
    if (offHTTPS(*finalURL, allowsLocalHTTP)) {
      removeQuietly(temporary);
      co_return rejected("redirected off https");
    }
    // Checked under the temporary name, so that a wrong download never takes the zip's own name.
    if (digestOf(temporary) != expected) {
      removeQuietly(temporary);
      co_return rejected("sha256 mismatch");
    }
    // The old zip goes only now that its replacement has been checked; a failed download leaves it
    // alone.
    removeQuietly(destination);
    std::error_code moved;
    fs::rename(temporary, destination, moved);
    if (moved) {
      removeQuietly(temporary);
      co_return rejected("cannot keep the zip", moved.message());
    }
  }

  try {
    // Written after the zip is in place, so that latest.json never names one still being fetched.
    PrivateFile::write(mirror / UpdateManifest::fileName,
                       UpdateManifest{manifest->version, manifest->build, name, expected}.encoded());
  } catch (const std::exception& error) {
    co_return rejected("cannot write latest.json", causeOf(error));
  }
  try {
    // Never the archive just placed, even when the mirror holds a higher build than the server
    // now offers: latest.json names this one.
    UpdateChannel{mirror}.prune(1, name);
  } catch (const std::exception&) {
  }
  // A failed pruning does not matter here: the zip and latest.json already stand.
  co_return Outcome{Outcome::Ready{manifest->build}};
}

}  // namespace velmo
