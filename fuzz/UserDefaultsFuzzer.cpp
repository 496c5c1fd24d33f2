// Any text a user may leave in the tray app's defaults.json: read without a crash, a Boolean
// only where one is stored, named numbers only as an object of numbers, nothing of a file that
// nests deeper than the cap, and written back as a JSON object that reads the same again.

#include "FuzzSupport.h"
#include "Platform/Desktop/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace velmo;

namespace {

// How deep arrays and objects nest, brackets in strings aside; exact for valid JSON. The parser
// takes a NUL byte for the end of the text, and so does this.
std::size_t nesting(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const std::string_view text = input.rest();
  std::string written;
  auto defaults = UserDefaults::file("/nowhere/defaults.json",
                                     {.read = [text](const std::filesystem::path&) { return std::optional<std::string>(text); },
                                      .write = [&written](const std::filesystem::path&, std::string_view out) {
                                        written = out;
                                      }});
  const std::optional<bool> sounds = defaults->boolean("VelmoSounds");
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  const bool read = parsed.is_object() && nesting(text) <= std::size_t(UserDefaults::maxDepth);
  const bool stored = read && parsed.contains("VelmoSounds") && parsed["VelmoSounds"].is_boolean();
  Fuzz::require(sounds.has_value() == stored, "only a stored Boolean reads as one");

  const auto frame = defaults->numbers("VelmoDassikSettings");
  if (frame) {
    Fuzz::require(read, "nothing is read of a file nested too deeply");
    const auto& object = parsed["VelmoDassikSettings"];
    Fuzz::require(object.is_object() && object.size() == frame->size(), "numbers come only from an object of them");
  }

  defaults->setBoolean("Fuzzed", true);
  const nlohmann::json back = nlohmann::json::parse(written, nullptr, false);
  Fuzz::require(back.is_object() && back["Fuzzed"] == true, "a change writes a JSON object holding it");
  auto again = UserDefaults::inMemory(written);
  Fuzz::require(again->boolean("VelmoSounds") == sounds, "the written file reads the same");
  Fuzz::require(again->numbers("VelmoDassikSettings").has_value() == frame.has_value(), "numbers read the same again");
  return 0;
}
