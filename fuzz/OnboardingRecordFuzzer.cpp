// Any text left in onboarding.json: read without a crash, done only for a JSON object whose
// "done" is true and whose "at" is an ISO 8601 date, and the record markDone writes always
// reads as done.

#include "FuzzSupport.h"

#include "VelmoMacUI/Onboarding/OnboardingStore.h"

#include <nlohmann/json.hpp>

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  std::int64_t seconds = 0;
  // Four bytes of seconds since 1970: dates up to 2106.
  for (int i = 0; i < 4; ++i) seconds = seconds * 256 + input.byte();
  const std::string_view text = input.rest();
  if (OnboardingStore::isDone(text)) {
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    Fuzz::require(parsed.is_object() && parsed.value("done", false) == true, "done only when \"done\" is true");
    Fuzz::require(parsed.contains("at") && parsed["at"].is_string() &&
                      VelmoJSON::parseDate(parsed["at"].get<std::string>()).has_value(),
                  "done only with an ISO 8601 date");
  }
  const std::string written = OnboardingStore::encodeDone(Date(std::chrono::seconds(seconds)));
  Fuzz::require(OnboardingStore::isDone(written), "the written record reads as done");
  return 0;
}
