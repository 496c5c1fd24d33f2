/*
 * Reads one request at a time from bytes that arrive in pieces, with llhttp doing the grammar.
 * parse() feeds llhttp, whose callbacks gather the target, fields and body in Impl, hold them to
 * the limits, and halt it by returning HPE_PAUSED or HPE_USER; `stop` and `failure` then tell
 * parse() what to report. A request with a body stops twice: at Stop::head, after which readBody()
 * must set the limit and resume, and at Stop::message. One without a body goes straight to
 * Stop::message. next() drops Impl, and the following parse() makes a new one.
 */
#include "Platform/HTTP/RequestParser.h"

#include <llhttp.h>

#include <string>

namespace velmo::HTTP {

struct RequestParser::Impl {
  explicit Impl(HeaderLimits limits) : limits(limits) {
    llhttp_init(&parser, HTTP_REQUEST, &callbacks());
    // The static callbacks find their way back through this pointer, so an Impl must stay at one
    // address; RequestParser keeps it on the heap.
    parser.data = this;
  }

  // The same for every parser, so a connection does not carry a copy.
  static const llhttp_settings_t& callbacks() {
    static const llhttp_settings_t settings = [] {
      llhttp_settings_t out;
      llhttp_settings_init(&out);
      out.on_message_begin = onMessageBegin;
      out.on_url = onURL;
      out.on_header_field = onHeaderField;
      out.on_header_value = onHeaderValue;
      out.on_header_value_complete = onHeaderValueComplete;
      out.on_headers_complete = onHeadersComplete;
      out.on_body = onBody;
      out.on_message_complete = onMessageComplete;
      return out;
    }();
    return settings;
  }

  static Impl& of(llhttp_t* parser) { return *static_cast<Impl*>(parser->data); }

  // HPE_USER makes llhttp stop with an error, and the reason kept here stops parse() from calling
  // it malformed.
  int fail(Failure reason) {
    failure = reason;
    return HPE_USER;
  }

  // Counts bytes of the current field against both header limits.
  int countFieldBytes(std::size_t length) {
    // Name and value count together: "Host" with "a.b" adds 7 to both sums. The first starts again
    // with each field, the second runs on over the whole head.
    fieldBytes += length;
    headerBytes += length;
    if (fieldBytes > limits.maxFieldBytes || headerBytes > limits.maxHeaderBytes) {
      return fail(Failure::headersTooLarge);
    }
    return 0;
  }

  static int onMessageBegin(llhttp_t* p) {
    Impl& self = of(p);
    self.request = Request{};
    self.target.clear();
    self.name.clear();
    self.value.clear();
    self.fieldBytes = self.headerBytes = self.fields = 0;
    self.startingField = true;
    self.headComplete = false;
    self.inRequest = true;
    return 0;
  }

  static int onURL(llhttp_t* p, const char* at, std::size_t length) {
    Impl& self = of(p);
    // Tested before appending, so the stored target never outgrows its limit, however many pieces
    // it comes in.
    if (self.target.size() + length > self.limits.maxTargetBytes) return self.fail(Failure::targetTooLong);
    self.target.append(at, length);
    return 0;
  }

  static int onHeaderField(llhttp_t* p, const char* at, std::size_t length) {
    Impl& self = of(p);
    if (self.headComplete) return 0;  // trailer fields are not kept
    // A name can arrive in several pieces; the first one alone counts the field and resets its
    // size. With maxFields at 100, the 101st field fails.
    if (self.startingField) {
      self.startingField = false;
      self.fieldBytes = 0;
      if (++self.fields > self.limits.maxFields) return self.fail(Failure::headersTooLarge);
    }
    if (int error = self.countFieldBytes(length)) return error;
    self.name.append(at, length);
    return 0;
  }

  static int onHeaderValue(llhttp_t* p, const char* at, std::size_t length) {
    Impl& self = of(p);
    if (self.headComplete) return 0;
    if (int error = self.countFieldBytes(length)) return error;
    self.value.append(at, length);
    return 0;
  }

  static int onHeaderValueComplete(llhttp_t* p) {
    Impl& self = of(p);
    if (self.headComplete) return 0;
    self.request.headers.add(std::move(self.name), std::move(self.value));
    // A string that was moved from has no promised content, so both are cleared before the next
    // field appends to them.
    self.name.clear();
    self.value.clear();
    self.startingField = true;
    return 0;
  }

  static int onHeadersComplete(llhttp_t* p) {
    Impl& self = of(p);
    self.headComplete = true;
    Request& request = self.request;
    request.method = llhttp_method_name(static_cast<llhttp_method_t>(p->method));
    request.versionMajor = p->http_major;
    request.versionMinor = p->http_minor;
    request.setTarget(std::move(self.target));
    const bool chunked = (p->flags & F_CHUNKED) != 0;
    // Without a Content-Length header llhttp leaves 0 here, so the length is absent only for a
    // chunked body, whose size is not known ahead.
    self.contentLength = chunked ? std::nullopt : std::optional<std::uint64_t>(p->content_length);
    self.hasBody = chunked || p->content_length > 0;
    self.keepAlive = llhttp_should_keep_alive(p) != 0;
    self.upgrade = p->upgrade != 0;
    auto expect = request.headers.value("Expect");
    // The expectation counts from HTTP/1.1 on: a 1.0 request that sends it gets false.
    self.expectsContinue = (request.versionMajor > 1 || request.versionMinor >= 1) && expect &&
                           equalsIgnoringCase(*expect, "100-continue");
    // Returning 0 lets llhttp run on to onMessageComplete within the same parse() call. With a
    // body it pauses instead, so that the caller can judge the head and choose a body limit first.
    if (!self.hasBody) return 0;
    self.stop = Stop::head;
    return HPE_PAUSED;
  }

  static int onBody(llhttp_t* p, const char* at, std::size_t length) {
    Impl& self = of(p);
    // The limit starts at 0, so the body needs readBody() before its first byte. This also bounds
    // chunked bodies, which announce no length.
    if (self.request.body.size() + length > self.maxBodyBytes) return self.fail(Failure::bodyTooLarge);
    self.request.body.append(at, length);
    return 0;
  }

  static int onMessageComplete(llhttp_t* p) {
    Impl& self = of(p);
    self.inRequest = false;
    self.stop = Stop::message;
    // The pause keeps llhttp from reading on into a following request that came in the same bytes.
    return HPE_PAUSED;
  }

  llhttp_t parser{};
  HeaderLimits limits;
  Request request;
  // Collected across callbacks and parse() calls, since llhttp hands text over in whatever pieces
  // it arrives.
  std::string target, name, value;
  std::size_t fieldBytes = 0, headerBytes = 0, fields = 0;
  bool startingField = true;
  bool headComplete = false;
  bool inRequest = false;
  // Set by the callback that pauses; parse() reads it only after HPE_PAUSED.
  Stop stop = Stop::needMore;
  Failure failure = Failure::none;
  std::size_t maxBodyBytes = 0;
  bool hasBody = false, keepAlive = false, expectsContinue = false, upgrade = false;
  std::optional<std::uint64_t> contentLength;
};

RequestParser::RequestParser(HeaderLimits limits) : limits_(limits) {}
RequestParser::~RequestParser() = default;

RequestParser::Result RequestParser::parse(std::string_view bytes) {
  // Made at the first bytes, so a parser that has been given nothing holds no llhttp state.
  if (!impl_) impl_ = std::make_unique<Impl>(limits_);
  Impl& self = *impl_;
  // A failure is final for this Impl: later calls consume nothing and report it again.
  if (self.failure != Failure::none) return {Stop::failed, 0};
  self.stop = Stop::needMore;
  const llhttp_errno_t error = llhttp_execute(&self.parser, bytes.data(), bytes.size());
  if (error == HPE_OK) return {Stop::needMore, bytes.size()};
  const char* position = llhttp_get_error_pos(&self.parser);
  // The offset where llhttp stopped; the bytes from there on are still unread and left to the
  // caller.
  const std::size_t consumed = position ? static_cast<std::size_t>(position - bytes.data()) : 0;
  if (error == HPE_PAUSED) return {self.stop, consumed};
  // Anything else, an upgrade to another protocol included, ends parsing on this connection.
  if (self.failure == Failure::none) self.failure = Failure::malformed;
  return {Stop::failed, consumed};
}

void RequestParser::readBody(std::size_t maxBytes) {
  // Needs an Impl, so a parse() that returned Stop::head comes first. The limit is set before the
  // pause is lifted; the body itself is read by the next parse().
  impl_->maxBodyBytes = maxBytes;
  llhttp_resume(&impl_->parser);
}

// A fresh parser reads the next request as this one would have after the message it finished.
void RequestParser::next() { impl_.reset(); }

// Moves the request out, but the flags below stay readable until next().
Request RequestParser::takeRequest() { return std::move(impl_->request); }
Request& RequestParser::request() { return impl_->request; }
// This and failure() may be called at any time. The other accessors need an Impl, that is, a
// parse() since construction or the last next().
bool RequestParser::inRequest() const { return impl_ && impl_->inRequest; }
RequestParser::Failure RequestParser::failure() const { return impl_ ? impl_->failure : Failure::none; }
bool RequestParser::hasBody() const { return impl_->hasBody; }
std::optional<std::uint64_t> RequestParser::contentLength() const { return impl_->contentLength; }
bool RequestParser::keepAlive() const { return impl_->keepAlive; }
bool RequestParser::expectsContinue() const { return impl_->expectsContinue; }
bool RequestParser::upgrade() const { return impl_->upgrade; }

}  // namespace velmo::HTTP
