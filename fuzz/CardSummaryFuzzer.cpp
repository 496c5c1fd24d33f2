// Any command line or question an agent may send, read the way its card sums it up: never a
// crash, and a short name only where it is one.

#include "FuzzSupport.h"

#include "VelmoCore/Risk/RiskClassifier.h"
#include "VelmoMacUI/Card/MacRequestCard.h"
#include "VelmoShared/Requests/VelmoRequest.h"
#include "VelmoShared/Text/Text.h"

#include <algorithm>

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const std::uint8_t choice = input.byte();
  // The card code gets valid UTF-8 only; the raw bytes are not tested here.
  const std::string text = Text::toValidUTF8(input.rest());

  Fuzz::require(MacRequestCard::commandCount(text) >= 1, "a line chains at least one command");
  if (const auto name = MacRequestCard::commandName(text)) {
    Fuzz::require(!name->empty() && name->front() != '-' && name->front() != ' ', "a name is a word");
    // One space at most: "git push" passes, "git push origin" would not.
    Fuzz::require(std::count(name->begin(), name->end(), ' ') <= 1, "a name is a tool and at most a sub-command");
    // Without the cast, a byte from 128 up is negative where char is signed and would pass as
    // ASCII.
    Fuzz::require(std::all_of(name->begin(), name->end(), [](char c) { return static_cast<unsigned char>(c) < 128; }),
                  "a name is ASCII");
  }

  VelmoRequest request;
  request.id = "r";
  request.agent = "claude";
  request.title = "Bash";
  request.detail = text;
  // The same byte sets the kind by its lowest bit and the number of options by its lowest two: 7
  // is a question with up to three options, 4 a permission with none.
  request.kind = choice % 2 ? VelmoRequest::Kind::question : VelmoRequest::Kind::permission;
  // A question's options: the part before ": " of its first lines.
  std::size_t at = 0;
  for (int i = 0; i < choice % 4 && at < text.size(); ++i) {
    // With no line break left, the end is the text's size, and the next start lies past it, which
    // stops the loop. "a: b\nc" gives the options "a" and "c", as a line without ": " is taken
    // whole.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    request.options.push_back(line.substr(0, line.find(": ")));
    at = end + 1;
  }
  // A question keeps the request's default risk.
  if (request.kind == VelmoRequest::Kind::permission) request.risk = RiskClassifier::classify(text);
  request.cwd = text;

  MacRequestCard::headline(request);
  MacRequestCard::folder(request);
  const auto parts = MacRequestCard::questionParts(request);
  for (const auto& [option, note] : parts.notes) {
    // The options come from the same text as the detail, so notes can match them; a note for
    // anything else fails.
    Fuzz::require(std::find(request.options.begin(), request.options.end(), option) != request.options.end(),
                  "a note belongs to an option");
    Fuzz::require(!note.empty(), "an empty note is dropped");
  }
  Fuzz::require(!parts.context || !parts.context->empty(), "a context is never empty");
  MacCardKeys::of(request, true);
  return 0;
}
