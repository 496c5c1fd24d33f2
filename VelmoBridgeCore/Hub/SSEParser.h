#pragma once
// The hub's event stream read as server-sent events, byte for byte: lines end with LF, CR or
// CR LF (also when the pair is split between two reads), a blank line dispatches the pending
// block, and a comment goes out at once. Bytes after the last line end wait for the next feed,
// and only whole lines are decoded, so a character split between reads comes out whole.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmo {

struct SSEItem {
  struct Event {
    std::optional<std::string> name;  // the block's last "event" field; absent when it had none
    std::string data;                 // its "data" fields joined with LF
    bool operator==(const Event&) const = default;
  };
  struct Comment {
    std::string text;  // after the colon, spaces and tabs trimmed
    bool operator==(const Comment&) const = default;
  };

  std::variant<Event, Comment> value;

  static SSEItem event(std::optional<std::string> name, std::string data) {
    return SSEItem{Event{std::move(name), std::move(data)}};
  }
  static SSEItem comment(std::string text) { return SSEItem{Comment{std::move(text)}}; }

  const Event* asEvent() const noexcept { return std::get_if<Event>(&value); }
  const Comment* asComment() const noexcept { return std::get_if<Comment>(&value); }

  // event(name: "x", data: "y") or comment("z"), for test failures.
  std::string description() const;

  bool operator==(const SSEItem&) const = default;
};

void PrintTo(const SSEItem& item, std::ostream* out);

class SSEParser {
 public:
  // The items these bytes completed, in stream order; possibly none.
  std::vector<SSEItem> feed(std::span<const std::uint8_t> bytes);
  std::vector<SSEItem> feed(std::string_view text);

 private:
  void endLine(std::vector<SSEItem>& out);

  std::string line_;  // bytes of the line not yet ended; keeps its capacity
  bool lastWasCR_ = false;
  std::optional<std::string> eventName_;
  std::vector<std::string> dataLines_;
  bool hasData_ = false;
};

}  // namespace velmo
