#pragma once
// The live activity wired into the running hub: whether this hub can push at all (from
// "apns.json" and its key, decided once at start), and the pusher that watches the stores and
// takes the phones' tokens for the rest of the hub's life.

#include "Platform/Time/Clock.h"
#include "VelmoCore/LiveActivity/APNsEndpoint.h"
#include "VelmoCore/LiveActivity/DirectAPNsTransport.h"
#include "VelmoCore/LiveActivity/LiveActivityPusher.h"
#include "VelmoCore/LiveActivity/LivePushStatus.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

#include <boost/asio/any_io_executor.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

class ConversationStore;
class HomeWriter;
class RequestStore;

namespace LiveActivityHub {

using Log = std::function<void(std::string_view line)>;
// The HTTP exchange of the direct transport for the endpoint, made only when pushing is on.
using MakeHTTP = std::function<DirectAPNsTransport::HTTP(const APNsEndpoint& endpoint)>;

struct Choice {
  std::shared_ptr<LiveActivityTransport> transport;
  LivePushStatus status;
};

// The direct APNs transport when "apns.json" and its key can be used (with `sandbox`, the
// sandbox endpoint whatever the file says), else the stand-by one; says which in one log line.
// The endpoint comes from `environment` (VELMO_APNS_HOST, VELMO_APNS_CA). Never fails.
Choice transport(const std::filesystem::path& home, bool sandbox, const EnvironmentMap& environment,
                 const MakeHTTP& makeHTTP, const Log& log);

struct Settings {
  std::filesystem::path home;
  bool sandbox = false;
  EnvironmentMap environment;
  // None: the home folder's own, made when missing (empty when it can be neither read nor made).
  std::optional<std::string> macID;
  std::string macName;
  Log log;
  MakeHTTP makeHTTP;
  Clock::duration debounce = std::chrono::seconds(1);
};

// The token store and the pusher around the chosen transport, already running on the executor:
// its run task follows both stores' change streams until they end. The token file and the push
// status go through `writer`. The stores, the writer and the clock must outlive the pusher;
// destroy it only once the loop has stopped.
std::unique_ptr<LiveActivityPusher> start(boost::asio::any_io_executor executor, Clock& clock, RequestStore& store,
                                          ConversationStore& conversations, HomeWriter& writer, Settings settings);

}  // namespace LiveActivityHub
}  // namespace velmo
