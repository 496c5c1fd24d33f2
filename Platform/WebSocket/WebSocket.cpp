/*
 * Carries messages over one of two Beast streams, plain TCP or TLS, which connect() builds by the
 * URL's scheme. A phase that only moves forward, from idle to connecting, open and closing,
 * decides what each call may do. connect() looks at it again after its awaits, because close() can
 * run while it is suspended. The coroutines and the closing handshake hold their own reference to
 * the shared state, so it outlives the WebSocket object while they are pending.
 */
#include "Platform/WebSocket/WebSocket.h"

#include "Platform/Sockets/SocketOwner.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace velmo {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
namespace http = beast::http;
using asio::use_awaitable;

namespace {

using Plain = websocket::stream<beast::tcp_stream>;
using Secure = websocket::stream<ssl::stream<beast::tcp_stream>>;

// An empty list gives an empty string, for which openingHandshake() sends no header; "a" and "b"
// give "a, b".
std::string joined(const std::vector<std::string>& protocols) {
  std::string out;
  for (const std::string& protocol : protocols) {
    if (!out.empty()) out += ", ";
    out += protocol;
  }
  return out;
}

// TLS server names carry host names, not address literals, so connect() asks this before it sets
// one.
bool isAddress(const std::string& host) {
  boost::system::error_code error;
  asio::ip::make_address(host, error);
  return !error;
}

// The owner of the socket that accepted the connection, looked at until the kernel reports it
// settled, a millisecond apart.
asio::awaitable<SocketOwner::Verdict> ownerOfPeer(beast::tcp_stream& stream) {
  const auto ends = SocketOwner::ends(stream.socket().native_handle());
  if (!ends) co_return SocketOwner::Verdict::unknown;
  asio::steady_timer pause(stream.get_executor());
  for (int attempt = 0; attempt < SocketOwner::settleLooks; ++attempt) {
    // The first look comes without a pause, so a connection already settled costs no wait.
    if (attempt > 0) {
      pause.expires_after(std::chrono::milliseconds(1));
      co_await pause.async_wait(use_awaitable);
    }
    // An empty look means not settled yet; a verdict of any kind ends the loop.
    if (const auto verdict = SocketOwner::look((*ends)[0], (*ends)[1], ::geteuid())) co_return *verdict;
  }
  co_return SocketOwner::Verdict::unknown;
}

// Serves both stream types. The size limit and the decorator are set before the handshake, which
// builds its request through the decorator. Returns the server's subprotocol header, empty when it
// sent none; connect() judges it.
template <typename Stream>
asio::awaitable<std::string> openingHandshake(Stream& ws, const WebSocketURL& url,
                                              const WebSocket::Options& options) {
  ws.read_message_max(options.maxMessageBytes);
  ws.text(true);
  ws.set_option(websocket::stream_base::decorator([offered = joined(options.protocols)](websocket::request_type& request) {
    if (!offered.empty()) request.set(http::field::sec_websocket_protocol, offered);
  }));
  websocket::response_type response;
  co_await ws.async_handshake(response, url.hostField(), url.target, use_awaitable);
  co_return std::string(response[http::field::sec_websocket_protocol]);
}

}  // namespace

struct WebSocket::Impl : std::enable_shared_from_this<Impl> {
  enum class Phase { idle, connecting, open, closing };

  Impl(const asio::any_io_executor& executor, Options options)
      : executor(executor), options(std::move(options)), resolver(executor) {}

  // Needs a stream already built: with neither set, this would dereference an empty optional.
  beast::tcp_stream& lowest() { return plain ? beast::get_lowest_layer(*plain) : beast::get_lowest_layer(*secure); }

  // After each step of connect(): a close() in between ends it.
  void stillConnecting() const {
    if (phase != Phase::connecting) throw boost::system::system_error(asio::error::operation_aborted);
  }

  template <typename Stream>
  void startClose(Stream& ws, std::uint16_t code) {
    // Beast's handshake timeout also bounds the closing handshake, so a silent server cannot hold
    // the connection open beyond closeTimeout. No idle timeout, no keep-alive pings.
    ws.set_option(websocket::stream_base::timeout{closeTimeout, websocket::stream_base::none(), false});
    // The handler's reference keeps the stream alive until the close ends, even when the WebSocket
    // is gone. The socket is closed whatever the outcome.
    ws.async_close(websocket::close_reason(code), [self = shared_from_this()](const boost::system::error_code&) {
      boost::system::error_code ignored;
      self->lowest().socket().close(ignored);
    });
  }

  asio::any_io_executor executor;
  Options options;
  Phase phase = Phase::idle;
  asio::ip::tcp::resolver resolver;
  // Set for wss only, and declared before the stream made from it so that it is destroyed after
  // it.
  std::optional<ssl::context> tls;
  // At most one of plain and secure is set, and neither is ever reset; the methods choose their
  // stream by which one holds a value.
  std::optional<Plain> plain;
  std::optional<Secure> secure;
  std::string protocol;
  // Shared by successive receives, which is why only one may be under way.
  beast::flat_buffer buffer;
};

WebSocket::WebSocket(const asio::any_io_executor& executor, Options options)
    : impl_(std::make_shared<Impl>(executor, std::move(options))) {}

WebSocket::~WebSocket() { close(normalClosure); }

const std::string& WebSocket::protocol() const noexcept { return impl_->protocol; }

asio::awaitable<void> WebSocket::connect(const WebSocketURL& url) {
  const std::shared_ptr<Impl> impl = impl_;
  // No path leads back to idle, so a failed connect() cannot be retried on the same object. `url`
  // is read after the awaits and must live until the coroutine ends.
  if (impl->phase != Impl::Phase::idle) throw WebSocketError("the connection was already used");
  if (url.scheme != "ws" && url.scheme != "wss") throw WebSocketError("not a ws or wss URL: " + url.scheme);
  impl->phase = Impl::Phase::connecting;
  if (url.secure()) {
    impl->tls.emplace(ssl::context::tls_client);
    if (impl->options.caFile) {
      impl->tls->load_verify_file(impl->options.caFile->string());
    } else {
      impl->tls->set_default_verify_paths();
    }
    impl->tls->set_verify_mode(ssl::verify_peer);
    impl->secure.emplace(impl->executor, *impl->tls);
  } else {
    impl->plain.emplace(impl->executor);
  }

  const auto endpoints = co_await impl->resolver.async_resolve(url.host, std::to_string(url.port), use_awaitable);
  // Cancelling does nothing to a step that had already succeeded when close() came; this check
  // catches that case.
  impl->stillConnecting();
  const auto peer = co_await impl->lowest().async_connect(endpoints, use_awaitable);
  impl->stillConnecting();
  if (impl->options.ownPeerOnly) {
    const SocketOwner::Verdict owner = co_await ownerOfPeer(impl->lowest());
    impl->stillConnecting();
    // An unknown owner is refused just like another user's. This stands before the TLS and opening
    // handshakes, so nothing has been sent yet.
    if (owner != SocketOwner::Verdict::ours) {
      const std::string where = peer.address().to_string() + " port " + std::to_string(peer.port());
      throw WebSocketError(owner == SocketOwner::Verdict::another ? "the server at " + where + " belongs to another user"
                                                                  : "cannot tell whose server is at " + where);
    }
  }

  std::string chosen;
  if (impl->secure) {
    ssl::stream<beast::tcp_stream>& tls = impl->secure->next_layer();
    if (!isAddress(url.host) && !SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str())) {
      throw WebSocketError("cannot name the host to TLS: " + url.host);
    }
    // Verifying the chain alone would accept a valid certificate of some other host; this ties it
    // to the URL's host. It must be set before the handshake, which calls it.
    tls.set_verify_callback(ssl::host_name_verification(url.host));
    co_await tls.async_handshake(ssl::stream_base::client, use_awaitable);
    impl->stillConnecting();
    chosen = co_await openingHandshake(*impl->secure, url, impl->options);
  } else {
    chosen = co_await openingHandshake(*impl->plain, url, impl->options);
  }
  impl->stillConnecting();
  const auto& offered = impl->options.protocols;
  // With "a" and "b" offered, "c" is refused, while an empty choice passes. The comparison is
  // exact, case included.
  if (!chosen.empty() && std::find(offered.begin(), offered.end(), chosen) == offered.end()) {
    // The phase is still connecting, so this drops the socket without a close frame. The object
    // still exists here: its destructor would have changed the phase, and stillConnecting() would
    // have thrown.
    close(normalClosure);
    throw WebSocketError("the server chose a subprotocol that was not offered: " + chosen);
  }
  impl->protocol = std::move(chosen);
  impl->phase = Impl::Phase::open;
}

// `text` is taken by value because the write only refers to its bytes; the coroutine keeps them
// until it completes.
asio::awaitable<void> WebSocket::send(std::string text) {
  const std::shared_ptr<Impl> impl = impl_;
  if (impl->phase != Impl::Phase::open) throw boost::system::system_error(websocket::error::closed);
  if (impl->plain) {
    impl->plain->text(true);
    co_await impl->plain->async_write(asio::buffer(text), use_awaitable);
  } else {
    impl->secure->text(true);
    co_await impl->secure->async_write(asio::buffer(text), use_awaitable);
  }
}

asio::awaitable<WebSocket::Message> WebSocket::receive() {
  const std::shared_ptr<Impl> impl = impl_;
  if (impl->phase != Impl::Phase::open) throw boost::system::system_error(websocket::error::closed);
  // A receive that failed midway may have left part of a message here.
  impl->buffer.clear();
  Message message;
  if (impl->plain) {
    co_await impl->plain->async_read(impl->buffer, use_awaitable);
    message.text = impl->plain->got_text();
  } else {
    co_await impl->secure->async_read(impl->buffer, use_awaitable);
    message.text = impl->secure->got_text();
  }
  message.data = beast::buffers_to_string(impl->buffer.data());
  impl->buffer.clear();
  co_return message;
}

void WebSocket::close(std::uint16_t code) noexcept {
  Impl& impl = *impl_;
  switch (impl.phase) {
    case Impl::Phase::idle:
      impl.phase = Impl::Phase::closing;
      return;
    case Impl::Phase::connecting: {
      // The phase changes before anything is cancelled, so connect() finds it changed when it
      // resumes.
      impl.phase = Impl::Phase::closing;
      impl.resolver.cancel();
      boost::system::error_code ignored;
      // Trust anchors that fail to load leave this phase with no stream built, hence the test.
      if (impl.plain || impl.secure) impl.lowest().socket().close(ignored);
      return;
    }
    case Impl::Phase::open:
      impl.phase = Impl::Phase::closing;
      try {
        if (impl.plain) {
          impl.startClose(*impl.plain, code);
        } else {
          impl.startClose(*impl.secure, code);
        }
      } catch (...) {
        // Starting the close can throw, for instance when memory runs out, and this function is
        // noexcept; the connection is then dropped without a handshake.
        boost::system::error_code ignored;
        impl.lowest().socket().close(ignored);
      }
      return;
    case Impl::Phase::closing:
      return;
  }
}

}  // namespace velmo
