// The Mac's start capabilities ("cap."), from the hub's start options: asked at most once per
// check interval, written at once on the first pass of a connection, a change only once it has
// stayed the same for the quiet time, and unchanged options again for new keys or once the last
// write is older than the heartbeat.

#include "VelmoBridgeCore/Bridge/AlertBridge.h"

#include "VelmoShared/Cloud/AlertRecord.h"
#include "VelmoShared/Cloud/StartCapabilities.h"

namespace velmo {
namespace asio = boost::asio;

asio::awaitable<bool> AlertBridge::publishStartCapabilities(const std::vector<SealingKey>& keys) {
  // Nothing to ask or write while no phone is paired.
  if (keys.empty()) co_return true;
  const Clock::time_point now = clock().now();
  const bool checkDue = !capsCheckedAt_ || now - *capsCheckedAt_ >= setup_.startCapsCheckInterval;
  const std::set<std::string> ids = keyIDs(keys);
  const bool keysChanged = capsWritten_ && capsWritten_->keyIDs != ids;
  if (!checkDue && !capsPending_ && !keysChanged) co_return true;

  const std::optional<StartOptions> options = co_await setup_.source->startOptions();
  if (!options) co_return true;
  capsCheckedAt_ = now;
  StartOptions published = StartCapabilities::published(*options);
  const Date date = setup_.now();

  if (capsWritten_ && capsWritten_->options == published) {
    capsPending_.reset();
    const double age = std::chrono::duration<double>(date - capsWritten_->at).count();
    if (capsWritten_->keyIDs == ids && age < setup_.startCapsHeartbeat) co_return true;
  } else if (capsWritten_) {
    // Newer options start the quiet time over; the same ones keep it.
    if (!capsPending_ || capsPending_->options != published) capsPending_ = CapsPending{published, now};
    const Clock::time_point quietUntil = addSaturating(capsPending_->since, setup_.startCapsQuiet);
    if (now < quietUntil) {
      scheduleFlush(quietUntil - now);
      co_return true;
    }
  }

  const StartCapabilities capabilities(setup_.macID, published,
                                       std::chrono::time_point_cast<Date::duration>(std::chrono::floor<std::chrono::seconds>(date)));
  std::optional<AlertRecord> record = AlertRecord::startCapabilities(capabilities, keys);
  if (!record) co_return true;
  const bool saved = co_await storeCall(setup_.store->save(std::move(*record)), "store save failed: ");
  if (!saved) {
    // The next pass asks the hub again and retries.
    capsCheckedAt_.reset();
    co_return false;
  }
  setup_.log("start settings published: enabled=" + std::string(published.enabled ? "true" : "false") +
             " agents=" + std::to_string(published.agents.size()) + " folders=" + std::to_string(published.folders.size()));
  capsWritten_ = CapsWritten{std::move(published), ids, date};
  capsPending_.reset();
  ++counts_.startCapsSaved;
  co_return true;
}

}  // namespace velmo
