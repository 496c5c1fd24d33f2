/*
 * Builds the requests to the cloud's web services, sends them and sorts the answers. The
 * constructor checks the options and settles on a send function, its own session's when none is
 * given; exchange() then makes one round trip through it. Failures to get an answer are thrown as
 * CloudError, while an error status comes back inside the Answer, next to the token for the
 * following request. Secrets are taken out of the failure's reason before it is handed on.
 */
#include "Platform/Cloud/WebServices/WebServicesClient.h"

#include "Platform/URLSession/BlockingURLSession.h"
#include "Platform/URLSession/URLError.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace velmo {
namespace {

namespace Coding = WebServicesCoding;

std::string replaced(std::string text, std::string_view secret) {
  // An empty secret would be found at every position, and the loop below would not end.
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1)) {
    text.replace(at, secret.size(), "…");
  }
  return text;
}

}  // namespace

// Defined here, where nlohmann::json is a complete type, as destroying the held body requires.
WebServicesClient::Answer::Answer() = default;
WebServicesClient::Answer::~Answer() = default;
WebServicesClient::Answer::Answer(Answer&&) noexcept = default;
WebServicesClient::Answer& WebServicesClient::Answer::operator=(Answer&&) noexcept = default;

WebServicesClient::WebServicesClient(Options options, Send send) : options_(std::move(options)), send_(std::move(send)) {
  // "iCloud." is 7 characters long, so the prefix with nothing after it is refused too.
  if (!options_.container.starts_with("iCloud.") || options_.container.size() == 7) {
    throw CloudError(CloudErrorCode::badContainer, "not a container identifier: " + options_.container);
  }
  if (options_.environment != "development" && options_.environment != "production") {
    throw CloudError(CloudErrorCode::invalidArguments, "no such environment: " + options_.environment);
  }
  while (options_.baseURL.ends_with('/')) options_.baseURL.pop_back();
  // Tokens travel in the query: never in the clear.
  if (!options_.baseURL.starts_with("https://") || options_.baseURL.size() == 8 ||
      options_.baseURL.find_first_of("?#", 8) != std::string::npos) {
    throw CloudError(CloudErrorCode::invalidArguments, "the cloud's web services need an https address");
  }
  if (options_.apiToken.empty()) throw CloudError(CloudErrorCode::invalidArguments, "no API token");
  if (!send_) {
    try {
      session_ = std::make_unique<BlockingURLSession>(options_.session);
    } catch (const URLError& error) {
      throw Coding::transportError(error.code());
    }
    // Holds a bare pointer, so it may be called only while session_ keeps the session.
    send_ = [session = session_.get()](URLRequest request) { return session->data(std::move(request)); };
  }
}

WebServicesClient::~WebServicesClient() = default;

// An error status is returned rather than thrown, so that the caller can still store nextToken:
// the token sent is used up even when the request is refused.
WebServicesClient::Answer WebServicesClient::exchange(std::string_view method, std::string_view database,
                                                      std::string_view operation,
                                                      const std::optional<std::string>& webAuthToken,
                                                      std::optional<std::string> body, std::size_t maxAnswerBytes) {
  URLRequest request;
  request.method = std::string(method);
  // The tokens are encoded because a raw & or + in one would change the meaning of the query.
  request.url = options_.baseURL + "/database/1/" + options_.container + "/" + options_.environment + "/" +
                std::string(database) + "/" + std::string(operation) +
                "?ckAPIToken=" + Coding::percentEncoded(options_.apiToken);
  if (webAuthToken) request.url += "&ckWebAuthToken=" + Coding::percentEncoded(*webAuthToken);
  if (body) {
    // The reference's own example of a signed request says text/plain; the body is JSON.
    request.headers.emplace_back("Content-Type", "application/json");
    request.body.assign(body->begin(), body->end());
  }
  request.timeout = options_.timeout;
  request.deadline = options_.deadline;
  request.maxResponseBytes = maxAnswerBytes;

  URLResponse response;
  try {
    response = send_(std::move(request));
  } catch (const URLError& error) {
    throw Coding::transportError(error.code());
  } catch (const CloudError&) {
    throw;
  } catch (const std::exception&) {
    // The exception's own text is dropped, since it could quote the request's address with its
    // tokens.
    throw CloudError(CloudErrorCode::networkFailure, "the exchange with the cloud's web services was cut short");
  }

  Answer answer;
  answer.status = response.status;
  if (auto parsed = Coding::parse(response.body)) answer.body = std::make_unique<nlohmann::json>(std::move(*parsed));
  // Read before the status is judged, so that error answers hand on their token too. The body is
  // null here when the answer was not JSON.
  answer.nextToken = Coding::rotatedToken(response, answer.body.get());
  if (response.status >= 200 && response.status < 300) {
    if (!answer.body) throw CloudError(CloudErrorCode::internalError, "the cloud's answer is not JSON");
    return answer;
  }
  auto failure = Coding::requestError(response.status, response.body);
  // The reason may quote a request's address, tokens and all.
  failure.reason = replaced(Coding::withoutTokens(failure.reason), options_.apiToken);
  // Both the token sent and its successor are removed, as either could be quoted.
  if (webAuthToken) failure.reason = replaced(std::move(failure.reason), *webAuthToken);
  if (answer.nextToken) failure.reason = replaced(std::move(failure.reason), *answer.nextToken);
  answer.failure = std::move(failure);
  return answer;
}

}  // namespace velmo
