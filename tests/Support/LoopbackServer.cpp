/*
 * Accepts TCP connections on the caller's io_context and stores what each one sends in a Link of
 * its own. The constructor arms the first accept; each accepted socket starts a read loop and arms
 * the next accept, so nothing arrives until the caller runs the io_context. requests() cuts the
 * stored bytes into HTTP messages on demand, while send() and close() reach a link by its place in
 * accept order.
 */
#include "tests/Support/LoopbackServer.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <deque>

namespace velmo::testing {

namespace {

struct Link {
  explicit Link(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
  boost::asio::ip::tcp::socket socket;
  LoopbackServer::Connection record;
  char buffer[65536];
};

// Each completed read appends its bytes and then starts the next, so one read at a time uses the
// link's buffer. The handler's copy of the shared_ptr keeps that buffer alive while a read is
// pending, even once the server's deque is gone.
void read(const std::shared_ptr<Link>& link) {
  link->socket.async_read_some(boost::asio::buffer(link->buffer), [link](boost::system::error_code error, std::size_t n) {
    if (error) {
      // A read that ends because this side closed the socket carries another error and leaves the
      // flag false.
      link->record.closedByPeer = error == boost::asio::error::eof || error == boost::asio::error::connection_reset;
      return;
    }
    link->record.received.append(link->buffer, n);
    read(link);
  });
}

}  // namespace

struct LoopbackServer::State {
  State(boost::asio::io_context& io, const std::string& address, std::uint16_t port)
      : acceptor(io, {boost::asio::ip::make_address(address), port}) {}

  void accept() {
    acceptor.async_accept([this](boost::system::error_code error, boost::asio::ip::tcp::socket socket) {
      if (error) return;
      links.push_back(std::make_shared<Link>(std::move(socket)));
      read(links.back());
      accept();
    });
  }

  boost::asio::ip::tcp::acceptor acceptor;
  std::deque<std::shared_ptr<Link>> links;
};

LoopbackServer::LoopbackServer(boost::asio::io_context& io, const std::string& address, std::uint16_t port)
    : state_(std::make_unique<State>(io, address, port)) {
  state_->accept();
}

LoopbackServer::~LoopbackServer() {
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
  for (auto& link : state_->links) link->socket.close(ignored);
}

std::uint16_t LoopbackServer::port() const { return state_->acceptor.local_endpoint().port(); }
std::size_t LoopbackServer::connections() const { return state_->links.size(); }
const LoopbackServer::Connection& LoopbackServer::connection(std::size_t index) const {
  return state_->links.at(index)->record;
}

std::vector<std::string> LoopbackServer::requests() const {
  std::vector<std::string> out;
  for (const auto& link : state_->links) {
    const std::string& bytes = link->record.received;
    std::size_t at = 0;
    for (;;) {
      const std::size_t end = bytes.find("\r\n\r\n", at);
      if (end == std::string::npos) break;
      std::size_t length = 0;
      const std::string head = bytes.substr(at, end + 4 - at);
      for (const char* name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
        const std::size_t field = head.find(name);
        if (field != std::string::npos) length = std::stoul(head.substr(field + std::char_traits<char>::length(name)));
      }
      // A body still on its way ends the scan of this link until a later call: a first head of 60
      // bytes with a length of 10 needs 70 bytes here.
      if (bytes.size() < end + 4 + length) break;
      out.push_back(bytes.substr(at, end + 4 + length - at));
      at = end + 4 + length;
    }
  }
  return out;
}

void LoopbackServer::send(std::size_t index, const std::string& bytes) {
  // async_write() only refers to the bytes, so the handler owns a copy that outlives this call.
  auto shared = std::make_shared<std::string>(bytes);
  boost::asio::async_write(state_->links.at(index)->socket, boost::asio::buffer(*shared),
                           [shared](boost::system::error_code, std::size_t) {});
}

void LoopbackServer::close(std::size_t index) {
  boost::system::error_code ignored;
  state_->links.at(index)->socket.close(ignored);
}

}  // namespace velmo::testing
