// Any command line an agent may send: split into simple commands and judged, never a crash,
// and always a verdict the phone can show.

#include "FuzzSupport.h"

#include "VelmoCore/Risk/RiskClassifier.h"
#include "VelmoCore/Risk/ShellCommand.h"
#include "VelmoShared/Text/Text.h"

#include <algorithm>

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = Fuzz::Input(data, size).rest();

  for (const RiskClassifier::Part& part : RiskClassifier::parse(line)) {
    const RiskClassifier::Flags flags = RiskClassifier::flags(part.words);
    flags.hasLongAbbreviating("force");
    RiskClassifier::operands(part.words);
    for (const std::string& word : part.words) {
      RiskClassifier::host(word);
      RiskClassifier::lastPathComponent(word);
    }
  }

  const CommandRisk risk = RiskClassifier::classify(line);
  const auto& codes = CommandRisk::Code::all();
  Fuzz::require(std::find(codes.begin(), codes.end(), risk.code()) != codes.end(), "the code is a known one");
  if (risk.argument()) {
    Fuzz::require(!risk.argument()->empty(), "an argument is never empty");
    Fuzz::require(Text::count(*risk.argument()) <= CommandRisk::maxArgumentLength, "an argument is clipped");
  }
  return 0;
}
