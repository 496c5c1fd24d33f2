// Hooks are normalised on the hub's one event loop, so a large hook must not stall it.

#include "VelmoCore/Adapters/Adapters.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

std::string stopHook(const std::string& message) {
  return velmo::VelmoJSON::encode(
      nlohmann::json{{"hook_event_name", "Stop"}, {"session_id", "s"}, {"last_assistant_message", message}});
}

void normalize(benchmark::State& state, const std::string& hook) {
  for (auto _ : state) benchmark::DoNotOptimize(velmo::Adapters::normalize("claude", hook, nullptr));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hook.size()));
}

// A turn-end message of one line of emphasis openers that never close.
void BM_StopUnclosedLine(benchmark::State& state) {
  std::string message;
  while (message.size() < static_cast<std::size_t>(state.range(0))) message += "**a *b _c ~~d ";
  normalize(state, stopHook(message));
}
BENCHMARK(BM_StopUnclosedLine)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The same openers on many short lines.
void BM_StopUnclosedLines(benchmark::State& state) {
  std::string message;
  while (message.size() < static_cast<std::size_t>(state.range(0))) message += "**a *b _c ~~d **a *b _c ~~d\n";
  normalize(state, stopHook(message));
}
BENCHMARK(BM_StopUnclosedLines)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// An ordinary reply of a few paragraphs.
void BM_StopReply(benchmark::State& state) {
  std::string message;
  for (int i = 0; i < 8; ++i) {
    message += "## Step " + std::to_string(i) + "\n\nI changed **`RequestStore.cpp`** so that _expired_ requests go.\n";
    message += "- [x] run the `tests`\n\n```cpp\nint main() { return 0; }\n```\n";
  }
  normalize(state, stopHook(message));
}
BENCHMARK(BM_StopReply);

void BM_PermissionRequest(benchmark::State& state) {
  const std::string hook = velmo::VelmoJSON::encode(nlohmann::json{{"hook_event_name", "PermissionRequest"},
                                                                    {"session_id", "s"},
                                                                    {"cwd", "/w"},
                                                                    {"tool_name", "Bash"},
                                                                    {"tool_input", {{"command", "git status -s"}}}});
  normalize(state, hook);
}
BENCHMARK(BM_PermissionRequest);

}  // namespace
