/*
 * Tells from the record name alone which of the two record kinds a notification points at, fetches
 * the sealed bytes and hands them to the wording function for that kind. The overload with a clock
 * wraps the plain one in firstOf, which races it against the limit.
 */
#include "VelmoShared/Notifications/AlertNotificationRewrite.h"

#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Cloud/MessageSchema.h"

namespace velmo::AlertNotification {
namespace asio = boost::asio;

asio::awaitable<std::optional<Content>> rewrite(std::optional<std::string> recordName, std::vector<PairingLink> links,
                                                TestTexts test, OutcomeTexts outcomes, Fetch fetch) {
  if (!recordName || links.empty()) co_return std::nullopt;
  const bool message = MessageSchema::parse(*recordName).has_value();
  if (!message && !AlertSchema::parse(*recordName)) co_return std::nullopt;
  std::optional<Sealed::Bytes> sealed;
  // A fetch that throws ends the same way as a record without bytes, so the caller has one outcome
  // to handle.
  try {
    auto fetching = fetch(*recordName);  // GCC 12: no temporaries beside a co_await
    sealed = co_await std::move(fetching);
  } catch (...) {
    co_return std::nullopt;
  }
  if (!sealed) co_return std::nullopt;
  if (message) co_return messageContent(*recordName, *sealed, links, outcomes);
  co_return content(*recordName, *sealed, links, test);
}

asio::awaitable<std::optional<Content>> rewrite(std::optional<std::string> recordName, std::vector<PairingLink> links,
                                                TestTexts test, OutcomeTexts outcomes, Clock& clock,
                                                Clock::duration limit, Fetch fetch) {
  // The lambda holds copies, because an operation that ignores cancellation can outlive this
  // coroutine; references to its parameters would then dangle.
  std::function<asio::awaitable<std::optional<Content>>()> operation = [=]() {
    return rewrite(recordName, links, test, outcomes, fetch);
  };
  auto racing = firstOf<Content>(clock, limit, std::move(operation));  // GCC 12: no temporaries beside a co_await
  co_return co_await std::move(racing);
}

}  // namespace velmo::AlertNotification
