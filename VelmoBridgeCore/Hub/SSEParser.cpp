/*
 * An incremental parser: feed() splits bytes into lines and endLine() interprets each one,
 * collecting an event's name and data until a blank line sends them out. The unfinished line, the
 * pending block and the memory of a final CR live in the parser between calls, so one stream needs
 * one parser, fed in order. A block not yet closed by a blank line yields no event.
 */
#include "VelmoBridgeCore/Hub/SSEParser.h"

#include "VelmoShared/Text/Text.h"

#include <ostream>

namespace velmo {
namespace {

// Tab and the space separators (general category Zs); line breaks are not trimmed.
bool isBlank(char32_t c) noexcept {
  return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string trimmedBlanks(std::string_view text) {
  // Trimming works on scalars because a blank such as U+00A0 takes more than one byte in UTF-8.
  const std::u32string scalars = Text::scalars(text);
  std::size_t begin = 0, end = scalars.size();
  while (begin < end && isBlank(scalars[begin])) ++begin;
  while (end > begin && isBlank(scalars[end - 1])) --end;
  return Text::fromScalars(std::u32string_view(scalars).substr(begin, end - begin));
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::string SSEItem::description() const {
  if (const Event* e = asEvent()) {
    return "event(name: " + (e->name ? "\"" + *e->name + "\"" : std::string("nil")) + ", data: \"" + e->data + "\")";
  }
  return "comment(\"" + asComment()->text + "\")";
}

void PrintTo(const SSEItem& item, std::ostream* out) { *out << item.description(); }

std::vector<SSEItem> SSEParser::feed(std::span<const std::uint8_t> bytes) {
  std::vector<SSEItem> out;
  for (const std::uint8_t byte : bytes) {
    // A CR ends its line at once, without waiting for a possible LF. That LF must then be skipped,
    // even in the next feed, or it would count as a blank line and dispatch the block too early.
    if (lastWasCR_) {
      lastWasCR_ = false;
      if (byte == '\n') continue;  // the LF of a CR LF pair
    }
    if (byte == '\r') {
      lastWasCR_ = true;
      endLine(out);
    } else if (byte == '\n') {
      endLine(out);
    } else {
      line_ += static_cast<char>(byte);
    }
  }
  return out;
}

std::vector<SSEItem> SSEParser::feed(std::string_view text) {
  return feed(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void SSEParser::endLine(std::vector<SSEItem>& out) {
  const std::string line = Text::toValidUTF8(line_);
  line_.clear();

  if (line.empty()) {
    // An empty "data:" line still makes an event, with empty data; a block with just a name makes
    // none, and its name is cleared so it cannot pass to the next block.
    if (hasData_) out.push_back(SSEItem::event(std::move(eventName_), joined(dataLines_)));
    eventName_.reset();
    dataLines_.clear();
    hasData_ = false;
    return;
  }
  if (line.front() == ':') {
    out.push_back(SSEItem::comment(trimmedBlanks(std::string_view(line).substr(1))));
    return;
  }
  const std::size_t colon = line.find(':');
  // Without a colon the length is npos, so the whole line is the field: "data" acts like "data:".
  const std::string_view field = std::string_view(line).substr(0, colon);
  std::string_view value;
  if (colon != std::string::npos) {
    value = std::string_view(line).substr(colon + 1);
    // One space at most belongs to the syntax: "data:  x" keeps " x".
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  if (field == "event") {
    eventName_ = std::string(value);
  } else if (field == "data") {
    dataLines_.emplace_back(value);
    hasData_ = true;
  }
}

}  // namespace velmo
