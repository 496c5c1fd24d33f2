// Any bytes as the hub's event stream: the first byte picks the sizes of the chunks the rest is
// fed in. Whatever the chunks, the parser gives the same items as when fed everything at once,
// no item holds a line break it should have ended on, and the typed decoders take every item
// without throwing.

#include "FuzzSupport.h"

#include "VelmoBridgeCore/Hub/HubEvent.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const std::size_t chunk = input.byte() % 17 + 1;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(input.rest().data()),
                                            input.rest().size());

  const std::vector<SSEItem> whole = SSEParser().feed(bytes);

  SSEParser parser;
  std::vector<SSEItem> pieces;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    for (SSEItem& item : parser.feed(bytes.subspan(at, std::min(chunk, bytes.size() - at)))) {
      pieces.push_back(std::move(item));
    }
  }
  Fuzz::require(pieces == whole, "the chunks give the items of the whole stream");

  for (const SSEItem& item : whole) {
    if (const SSEItem::Comment* comment = item.asComment()) {
      Fuzz::require(comment->text.find_first_of("\r\n") == std::string::npos, "a comment is one line");
    } else {
      const SSEItem::Event& event = *item.asEvent();
      Fuzz::require(event.data.find('\r') == std::string::npos, "data lines are joined with LF only");
      Fuzz::require(!event.name || event.name->find_first_of("\r\n") == std::string::npos, "a name is one line");
    }
    (void)HubEvent::decode(item);
    (void)decodeConversationEvent(item);
    (void)decodeConversationForgottenEvent(item);
  }
  return 0;
}
