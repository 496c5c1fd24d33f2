#include "Platform/URLSession/URLSession.h"

#include "Platform/Sockets/SocketOwner.h"
#include "Platform/Time/Timer.h"
#include "Platform/URLSession/URLError.h"
#include "VelmoShared/Text/ASCII.h"

#include <curl/curl.h>
#include <poll.h>

#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace velmo {
namespace asio = boost::asio;

namespace {

void initializeCurl() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) throw URLError(code);
}

// A field name or method: an HTTP token, so it cannot end the line or the head early.
bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return c > 32 && c < 127 && !std::strchr("\"(),/:;<=>?@[\\]{}", c);
  });
}

bool isFieldValue(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c == '\r' || c == '\n' || c == 0; });
}

[[noreturn]] void throwAborted() { throw boost::system::system_error(asio::error::operation_aborted); }

// One request in flight: its easy handle, the body still to send and how the transfer ended.
// Lives in the awaiting coroutine; the multi handle knows it by pointer while it is attached.
struct Transfer {
  Transfer(std::shared_ptr<URLSession::Multi> owner, const asio::any_io_executor& executor, Clock& clock)
      : multi(std::move(owner)), clock(clock), timer(executor, clock) {}
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void touch() { lastActivity = clock.now(); }

  std::shared_ptr<URLSession::Multi> multi;
  Clock& clock;
  Timer timer;  // the idle deadline of the awaiting coroutine, and its wake handle
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::vector<std::uint8_t> upload;
  std::size_t sent = 0;
  URLSession::StreamHandlers handlers;
  bool attached = false;
  bool headDelivered = false;
  bool followsRedirects = false;
  bool stopped = false;    // a handler ended it
  bool abandoned = false;  // the session went away
  std::exception_ptr handlerError;
  std::optional<URLError::Peer> refusedPeer;  // the request was for our own server only
  std::optional<CURLcode> result;
  std::vector<std::pair<std::string, std::string>> responseHeaders;  // of the latest response head
  Clock::time_point lastActivity;
  Clock::duration timeout{};
  std::optional<Clock::time_point> deadline;  // of the whole transfer
};

}  // namespace

class URLSession::Multi : public std::enable_shared_from_this<URLSession::Multi> {
 public:
  Multi(const asio::any_io_executor& executor, Clock& clock, Configuration configuration)
      : executor_(executor), clock_(clock), configuration_(std::move(configuration)), timer_(executor) {
    initializeCurl();
    multi_ = curl_multi_init();
    if (!multi_) throw URLError(CURLE_OUT_OF_MEMORY);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Multi::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Multi::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }

  ~Multi() {
    closed_ = true;
    // Closes the kept connections; their sockets leave the map through onSocket.
    curl_multi_cleanup(multi_);
    for (auto& entry : sockets_) entry.second->forget();
  }

  Multi(const Multi&) = delete;
  Multi& operator=(const Multi&) = delete;

  const asio::any_io_executor& executor() const noexcept { return executor_; }
  Clock& clock() const noexcept { return clock_; }
  const Configuration& configuration() const noexcept { return configuration_; }
  bool closed() const noexcept { return closed_; }

  void attach(Transfer& transfer) {
    if (curl_multi_add_handle(multi_, transfer.easy) != CURLM_OK) throw URLError(CURLE_FAILED_INIT);
    transfer.attached = true;
    transfers_.insert(&transfer);
  }

  // Ends the transfer where it stands: an unfinished one closes its connection (HTTP/1.1) or
  // its stream (HTTP/2).
  void detach(Transfer& transfer) noexcept {
    if (!transfer.attached) return;
    transfer.attached = false;
    transfers_.erase(&transfer);
    curl_multi_remove_handle(multi_, transfer.easy);
  }

  // The session is going away: every transfer ends and its coroutine is woken.
  void close() noexcept {
    closed_ = true;
    const std::vector<Transfer*> open(transfers_.begin(), transfers_.end());
    for (Transfer* transfer : open) {
      detach(*transfer);
      transfer->abandoned = true;
      transfer->result = CURLE_ABORTED_BY_CALLBACK;
      transfer->timer.cancel();
    }
    timer_.cancel();
  }

 private:
  // A socket libcurl asked to have watched. The descriptor never closes it: libcurl does.
  struct Socket {
    explicit Socket(const asio::any_io_executor& executor) : descriptor(executor) {}
    ~Socket() { forget(); }
    void forget() noexcept {
      gone = true;
      if (descriptor.is_open()) descriptor.release();
    }

    asio::posix::stream_descriptor descriptor;
    int wanted = 0;  // CURL_POLL_IN, CURL_POLL_OUT or both
    bool waiting[2] = {false, false};
    bool gone = false;
  };

  static int onSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    static_cast<Multi*>(self)->socketChanged(fd, what);
    return 0;
  }

  static int onTimer(CURLM*, long milliseconds, void* self) {
    static_cast<Multi*>(self)->timerChanged(milliseconds);
    return 0;
  }

  void socketChanged(curl_socket_t fd, int what) {
    auto found = sockets_.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (found != sockets_.end()) {
        found->second->forget();
        sockets_.erase(found);
      }
      return;
    }
    if (found == sockets_.end()) {
      auto socket = std::make_shared<Socket>(executor_);
      boost::system::error_code error;
      socket->descriptor.assign(fd, error);
      if (error) return;  // never watched: the transfer runs into its time-out
      found = sockets_.emplace(fd, std::move(socket)).first;
    }
    found->second->wanted = what;
    watch(found->second, fd);
  }

  // Asio's reactor reports a socket only when it becomes ready, and libcurl does not always read
  // or write until it would block; so a socket that is ready already is acted on at once.
  void watch(const std::shared_ptr<Socket>& socket, curl_socket_t fd) {
    static constexpr int polls[2] = {CURL_POLL_IN, CURL_POLL_OUT};
    static constexpr short events[2] = {POLLIN, POLLOUT};
    for (int direction = 0; direction < 2; ++direction) {
      if (!(socket->wanted & polls[direction]) || socket->waiting[direction]) continue;
      socket->waiting[direction] = true;
      auto ready = [self = weak_from_this(), socket, fd, direction](boost::system::error_code error) {
        socket->waiting[direction] = false;
        const std::shared_ptr<Multi> multi = self.lock();
        if (error || socket->gone || !multi || multi->closed_ || !(socket->wanted & polls[direction])) return;
        multi->act(fd, direction == 0 ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
        if (!socket->gone) multi->watch(socket, fd);
      };
      pollfd probe{fd, events[direction], 0};
      if (::poll(&probe, 1, 0) > 0) {
        asio::post(executor_, [ready]() mutable { ready({}); });
      } else {
        socket->descriptor.async_wait(direction == 0 ? asio::posix::descriptor_base::wait_read
                                                     : asio::posix::descriptor_base::wait_write,
                                      std::move(ready));
      }
    }
  }

  // Called inside libcurl: only (re)sets the timer, so that libcurl is never entered again
  // from its own call.
  void timerChanged(long milliseconds) {
    timer_.cancel();
    if (milliseconds < 0) return;
    timer_.expires_after(std::chrono::milliseconds(milliseconds));
    timer_.async_wait([self = weak_from_this()](boost::system::error_code error) {
      const std::shared_ptr<Multi> multi = self.lock();
      if (!error && multi && !multi->closed_) multi->act(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  void act(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, fd, events, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      // The message is gone once its handle is removed.
      const CURLcode code = message->data.result;
      Transfer* transfer = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
      if (!transfer) continue;
      detach(*transfer);
      transfer->result = code;
      transfer->timer.cancel();
    }
  }

  asio::any_io_executor executor_;
  Clock& clock_;
  Configuration configuration_;
  asio::steady_timer timer_;  // libcurl's own deadlines
  CURLM* multi_ = nullptr;
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
  std::unordered_set<Transfer*> transfers_;
  bool closed_ = false;
};

Transfer::~Transfer() {
  multi->detach(*this);
  if (easy) curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
}

namespace {

// The statuses libcurl follows a Location of.
bool isFollowed(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

bool hasLocation(const std::vector<std::pair<std::string, std::string>>& fields) {
  return std::any_of(fields.begin(), fields.end(), [](const auto& field) {
    return Text::equalsIgnoringCase(field.first, "Location") && !field.second.empty();
  });
}

size_t onHeader(char* data, size_t, size_t size, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.touch();
  const std::string_view line(data, size);
  if (transfer.headDelivered) return size;  // trailers
  if (line.starts_with("HTTP/")) {
    transfer.responseHeaders.clear();  // an interim response's fields are not the final one's
    return size;
  }
  if (line != "\r\n" && line != "\n") {
    if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
      const auto trimmed = [](std::string_view text) {
        const auto first = text.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos) return std::string_view();
        return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
      };
      transfer.responseHeaders.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
    }
    return size;
  }
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return size;  // an interim response; the final one follows
  // A redirect that libcurl follows: the response of the next request is the final one.
  if (transfer.followsRedirects && isFollowed(status) && hasLocation(transfer.responseHeaders)) return size;
  transfer.headDelivered = true;
  if (!transfer.handlers.onResponse) return size;
  try {
    if (transfer.handlers.onResponse(static_cast<int>(status))) return size;
    transfer.stopped = true;
  } catch (...) {
    transfer.handlerError = std::current_exception();
  }
  return 0;
}

size_t onWrite(char* data, size_t, size_t size, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.touch();
  if (!transfer.handlers.onData || size == 0) return size;
  try {
    if (transfer.handlers.onData({reinterpret_cast<const std::uint8_t*>(data), size})) return size;
    transfer.stopped = true;
  } catch (...) {
    transfer.handlerError = std::current_exception();
  }
  return CURL_WRITEFUNC_ERROR;
}

size_t onRead(char* buffer, size_t unit, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t take = std::min(unit * count, transfer.upload.size() - transfer.sent);
  if (take == 0) return 0;
  std::memcpy(buffer, transfer.upload.data() + transfer.sent, take);
  transfer.sent += take;
  transfer.touch();
  return take;
}

// libcurl rewinds the body when it sends the request again, on a fresh connection after a kept
// one turned out closed.
int onSeek(void* user, curl_off_t offset, int origin) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > transfer.upload.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  transfer.sent = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Runs once the connection is made or taken from the pool, before the request goes out on it.
int onPrerequest(void* user, char* peerIP, char* localIP, int peerPort, int localPort) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string peerAddress = peerIP ? peerIP : "";
  const auto peer = SocketOwner::Address::parse(peerAddress);
  const auto local = SocketOwner::Address::parse(localIP ? localIP : "");
  const auto port = [](int value) { return value > 0 && value <= 65535; };
  SocketOwner::Verdict verdict = SocketOwner::Verdict::unknown;
  if (peer && local && port(peerPort) && port(localPort)) {
    verdict = SocketOwner::ofConnection({*local, static_cast<std::uint16_t>(localPort)},
                                        {*peer, static_cast<std::uint16_t>(peerPort)});
  }
  if (verdict == SocketOwner::Verdict::ours) return CURL_PREREQFUNC_OK;
  transfer.refusedPeer = URLError::Peer{peerAddress, static_cast<std::uint16_t>(port(peerPort) ? peerPort : 0),
                                        verdict == SocketOwner::Verdict::another};
  return CURL_PREREQFUNC_ABORT;
}

bool hasHeader(const URLRequest& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [name](const auto& header) { return Text::equalsIgnoringCase(header.first, name); });
}

void appendHeader(Transfer& transfer, const std::string& line) {
  curl_slist* next = curl_slist_append(transfer.headers, line.c_str());
  if (!next) throw URLError(CURLE_OUT_OF_MEMORY);
  transfer.headers = next;
}

// What libcurl reaches without the proxy: this computer whatever the user lists, and what the
// user lists. libcurl takes "*" (every host) only as the whole list.
std::string directHosts(std::string_view noProxy) {
  std::string direct = "localhost,127.0.0.0/8,::1";
  for (std::size_t at = 0; at <= noProxy.size();) {
    const std::size_t end = std::min(noProxy.find(',', at), noProxy.size());
    std::string_view entry = noProxy.substr(at, end - at);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (entry == "*") return "*";
    if (!entry.empty()) direct.append(",").append(entry);
    at = end + 1;
  }
  return direct;
}

void setUp(Transfer& transfer, URLRequest& request, const URLSession::Configuration& configuration) {
  if (!isToken(request.method)) throw URLError(CURLE_BAD_FUNCTION_ARGUMENT);
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name) || !isFieldValue(value)) throw URLError(CURLE_BAD_FUNCTION_ARGUMENT);
    // "Name;" is libcurl's way to send a field with an empty value ("Name:" would remove it).
    appendHeader(transfer, value.empty() ? name + ";" : name + ": " + value);
  }
  const bool hasBody = !request.body.empty() || request.method == "POST" || request.method == "PUT" ||
                       request.method == "PATCH";
  // Fields libcurl would add of its own accord.
  if (!hasHeader(request, "Accept")) appendHeader(transfer, "Accept:");
  if (!hasHeader(request, "Expect")) appendHeader(transfer, "Expect:");
  if (hasBody && !hasHeader(request, "Content-Type")) appendHeader(transfer, "Content-Type:");

  CURL* easy = transfer.easy = curl_easy_init();
  if (!easy) throw URLError(CURLE_OUT_OF_MEMORY);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  const bool secure = request.url.size() >= 6 && Text::equalsIgnoringCase(std::string_view(request.url).substr(0, 6), "https:");
  if (configuration.proxy && secure) {
    curl_easy_setopt(easy, CURLOPT_PROXY, configuration.proxy->url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, directHosts(configuration.proxy->noProxy).c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followsRedirects ? 1L : 0L);
  transfer.followsRedirects = request.followsRedirects;
  if (request.followsRedirects) {
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, URLRequest::maxRedirects);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Removing a transfer whose name is still being looked up would otherwise wait for the
  // resolver's thread, holding the loop for as long as the lookup takes; this leaves the thread
  // to end on its own.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // A second HTTP/2 request to a server waits for the first one's connection, so both share it.
  if (secure) curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  if (configuration.caFile) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, configuration.caFile->c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  if (request.ownPeerOnly) {
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &onPrerequest);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
  }

  if (hasBody) {
    transfer.upload = std::move(request.body);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.upload.size()));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &onRead);
    curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &onSeek);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &transfer);
    if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (request.method != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  transfer.timeout = std::chrono::duration_cast<Clock::duration>(std::max(request.timeout, std::chrono::milliseconds(0)));
  if (request.deadline) {
    transfer.deadline = addSaturating(transfer.clock.now(), std::chrono::duration_cast<Clock::duration>(std::max(
                                                                *request.deadline, std::chrono::milliseconds(0))));
  }
}

// Waits for the transfer to end, for its idle time-out or its deadline, or for the caller's
// cancellation.
asio::awaitable<int> perform(Transfer& transfer) {
  transfer.touch();
  transfer.multi->attach(transfer);
  for (;;) {
    if (transfer.result) break;
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      transfer.multi->detach(transfer);
      throwAborted();
    }
    auto deadline = addSaturating(transfer.lastActivity, transfer.timeout);
    if (transfer.deadline) deadline = std::min(deadline, *transfer.deadline);
    if (transfer.clock.now() >= deadline) {
      transfer.multi->detach(transfer);
      throw URLError(CURLE_OPERATION_TIMEDOUT);
    }
    co_await transfer.timer.waitUntil(deadline);
  }
  if (transfer.abandoned) throwAborted();
  if (transfer.handlerError) std::rethrow_exception(transfer.handlerError);
  if (transfer.refusedPeer) throw URLError(std::move(*transfer.refusedPeer));
  if (*transfer.result != CURLE_OK && !(transfer.stopped && *transfer.result == CURLE_WRITE_ERROR)) {
    throw URLError(*transfer.result);
  }
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  co_return status > 0 ? static_cast<int>(status) : -1;
}

}  // namespace

URLSession::URLSession(const asio::any_io_executor& executor, Clock& clock, Configuration configuration)
    : multi_(std::make_shared<Multi>(executor, clock, std::move(configuration))) {}

URLSession::~URLSession() { multi_->close(); }

namespace {

asio::awaitable<int> transferOn(std::shared_ptr<URLSession::Multi> multi, URLRequest request,
                                URLSession::StreamHandlers handlers,
                                std::vector<std::pair<std::string, std::string>>* headers, std::string* finalURL);

}  // namespace

asio::awaitable<int> URLSession::stream(URLRequest request, StreamHandlers handlers, std::string* finalURL) {
  co_return co_await transferOn(multi_, std::move(request), std::move(handlers), nullptr, finalURL);
}

asio::awaitable<URLResponse> URLSession::data(URLRequest request) {
  URLResponse response;
  StreamHandlers handlers;
  handlers.onData = [&response, most = request.maxResponseBytes](std::span<const std::uint8_t> piece) {
    if (piece.size() > most - response.body.size()) throw URLError(URLError::bodyTooLarge);
    response.body.insert(response.body.end(), piece.begin(), piece.end());
    return true;
  };
  response.status = co_await transferOn(multi_, std::move(request), std::move(handlers), &response.headers, &response.url);
  co_return response;
}

namespace {

asio::awaitable<int> transferOn(std::shared_ptr<URLSession::Multi> multi, URLRequest request,
                                URLSession::StreamHandlers handlers,
                                std::vector<std::pair<std::string, std::string>>* headers, std::string* finalURL) {
  if (multi->closed()) throwAborted();
  Transfer transfer(multi, multi->executor(), multi->clock());
  transfer.handlers = std::move(handlers);
  setUp(transfer, request, multi->configuration());
  const int status = co_await perform(transfer);
  if (headers) *headers = std::move(transfer.responseHeaders);
  if (finalURL) {
    const char* effective = nullptr;
    curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &effective);
    *finalURL = effective ? effective : request.url;
  }
  co_return status;
}

}  // namespace

std::optional<URLProxy> URLProxy::fromEnvironment(
    const std::map<std::string, std::string, std::less<>>& environment) {
  const auto value = [&environment](std::string_view lower, std::string_view upper) -> std::string {
    for (const auto name : {lower, upper}) {
      if (const auto it = environment.find(name); it != environment.end() && !it->second.empty()) return it->second;
    }
    return {};
  };
  std::string url = value("https_proxy", "HTTPS_PROXY");
  if (url.empty()) return std::nullopt;
  return URLProxy{std::move(url), value("no_proxy", "NO_PROXY")};
}

}  // namespace velmo
