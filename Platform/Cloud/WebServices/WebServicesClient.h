#pragma once
// One container's web services as requests go out: the URL of each operation with the API
// token and the user's web auth token in its query, the JSON body, and the answer read as JSON,
// as the service's error, and for the token it brings for the next request. Tokens never leave
// the query of the request: a reason that an answer carries back has them replaced by "…".

#include "Platform/Cloud/WebServices/WebServicesCoding.h"
#include "Platform/URLSession/URLRequest.h"
#include "Platform/URLSession/URLSessionConfiguration.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

class BlockingURLSession;

class WebServicesClient {
 public:
  struct Options {
    std::string baseURL = "https://api.apple-cloudkit.com";  // https, without a path
    std::string container;                                   // "iCloud." + a reverse-DNS name
    std::string environment;                                 // "development" or "production"
    std::string apiToken;
    URLSessionConfiguration session{};  // trust anchors and the user's proxy
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};              // of silence
    std::chrono::milliseconds deadline{WebServicesCoding::exchangeDeadline};  // of the whole exchange
  };
  // One exchange, waited for; throws URLError as the URL session does.
  using Send = std::function<URLResponse(URLRequest)>;

  struct Answer {
    Answer();
    ~Answer();
    Answer(Answer&&) noexcept;
    Answer& operator=(Answer&&) noexcept;

    int status = -1;
    std::unique_ptr<nlohmann::json> body;  // for a success: the JSON; else when it was JSON
    // For any status but 2xx; its reason without the tokens of the exchange. The redirect URL
    // is the service's sign-in page, as given.
    std::optional<WebServicesCoding::ServiceError> failure;
    std::optional<std::string> nextToken;                    // the web auth token for the next request
  };

  // Throws badContainer for a container that does not start with "iCloud.", invalidArguments
  // for another environment, a base URL that is not https or an empty API token. Without
  // `send`, exchanges go over a URL session of the client's own.
  explicit WebServicesClient(Options options, Send send = {});
  ~WebServicesClient();
  WebServicesClient(const WebServicesClient&) = delete;
  WebServicesClient& operator=(const WebServicesClient&) = delete;

  // `method` to <base>/database/1/<container>/<environment>/<database>/<operation>, with the
  // body as JSON when there is one, taking an answer of at most `maxAnswerBytes`. Throws the
  // CloudError of a failed transfer, internalError for a success whose body is not JSON.
  Answer exchange(std::string_view method, std::string_view database, std::string_view operation,
                  const std::optional<std::string>& webAuthToken, std::optional<std::string> body,
                  std::size_t maxAnswerBytes = WebServicesCoding::maxAnswerBytes);

  const Options& options() const noexcept { return options_; }

 private:
  Options options_;
  Send send_;
  std::unique_ptr<BlockingURLSession> session_;
};

}  // namespace velmo
