// Any text an agent writes, as a lock-screen summary: masked, made one line and cut without a
// crash or a runaway, and the line keeps to its characters and bytes.

#include "FuzzSupport.h"

#include "VelmoShared/LiveActivity/LiveAsk.h"
#include "VelmoShared/Requests/VelmoRequest.h"
#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace velmo;

namespace {

std::string withoutSpaces(std::string text) {
  std::erase(text, ' ');
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const std::size_t length = input.byte();
  const std::uint8_t shape = input.byte();
  const std::string_view text = input.rest();

  Fuzz::require(Text::isValidUTF8(LiveAsk::mask(text)), "a masked text is valid UTF-8");

  const std::string line = LiveAsk::line(text);
  Fuzz::require(Text::isValidUTF8(line), "a line is valid UTF-8");
  Fuzz::require(Text::count(line) <= LiveAsk::maxLength, "a line keeps to its characters");
  Fuzz::require(line.size() <= LiveAsk::maxBytes, "a line keeps to its bytes");
  // A cut may leave a space at an end ("… " before an empty tail); the line of a line only
  // drops such spaces, and from then on nothing changes.
  const std::string again = LiveAsk::line(line);
  Fuzz::require(LiveAsk::line(again) == again, "a line of a line is its own line");
  Fuzz::require(withoutSpaces(again) == withoutSpaces(line), "a line of a line only drops spaces");

  const std::string cut = LiveAsk::cut(text, length);
  Fuzz::require(Text::count(cut) <= std::max<std::size_t>(length, 8), "a cut keeps to its characters");
  Fuzz::require(cut.size() <= LiveAsk::maxBytes, "a cut keeps to its bytes");

  VelmoRequest request;
  request.kind = (shape & 1) ? VelmoRequest::Kind::question : VelmoRequest::Kind::permission;
  request.title = std::string(text);
  request.detail = std::string(text);
  if (shape & 2) request.disguised = DisguisedText(1, false, text);
  if (shape & 4) request.diff = RequestDiff(std::string(text), false, {}, 0);
  if (const auto ask = LiveAsk::of(request)) {
    Fuzz::require(!ask->text().empty() || ask->kind() == LiveAsk::Kind::edit, "only an edit may have no text");
    Fuzz::require(LiveAsk::fromJSON(ask->toJSON()) == *ask, "a summary reads back as itself");
  }
  return 0;
}
