// Any text a user may leave in the tray app's defaults.json: read without a crash, a Boolean
// only where one is stored, named numbers only as an object of numbers, and written back as a JSON object that reads the same again.

#include "FuzzSupport.h"

#include "Platform/Desktop/UserDefaults.h"

#include <nlohmann/json.hpp>

using namespace velmo;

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
  const bool stored = parsed.is_object() && parsed.contains("VelmoSounds") && parsed["VelmoSounds"].is_boolean();
  Fuzz::require(sounds.has_value() == stored, "only a stored Boolean reads as one");

  const auto frame = defaults->numbers("VelmoDassikSettings");
  if (frame) {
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
