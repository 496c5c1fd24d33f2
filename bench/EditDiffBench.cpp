// The costliest work a hook call can ask for on the hub's loop: the largest compared middles,
// a Write of a file at the peek limit whose middle is too long to compare, a MultiEdit of many
// such middles, and the hidden-character scan of long inputs.

#include "VelmoCore/Diffs/EditDiff.h"
#include "VelmoCore/Diffs/FilePeek.h"
#include "VelmoCore/Diffs/HiddenCharacters.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

std::string lines(std::size_t count, const std::string& stem) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += stem + std::to_string(i % 97) + "\n";
  return out;
}

void BM_HunksOfTheLargestComparedMiddles(benchmark::State& state) {
  const std::string oldText = lines(velmo::EditDiff::maxComparedLines, "old line ");
  const std::string newText = lines(velmo::EditDiff::maxComparedLines, "new line ");
  for (auto _ : state) benchmark::DoNotOptimize(velmo::EditDiff::hunks(oldText, newText));
}
BENCHMARK(BM_HunksOfTheLargestComparedMiddles)->Unit(benchmark::kMillisecond);

void BM_HunksOfAFileAtThePeekLimit(benchmark::State& state) {
  std::string oldText = lines(velmo::FilePeek::maxBytes / 16, "some text ");
  oldText.resize(velmo::FilePeek::maxBytes);
  const std::string newText = lines(velmo::FilePeek::maxBytes / 16, "other text ");
  for (auto _ : state) benchmark::DoNotOptimize(velmo::EditDiff::hunks(oldText, newText));
}
BENCHMARK(BM_HunksOfAFileAtThePeekLimit)->Unit(benchmark::kMillisecond);

// Edits of one MultiEdit share one comparison budget, so this costs about one largest middle,
// not one per edit.
void BM_MultiEditOfManyLargestMiddles(benchmark::State& state) {
  const nlohmann::json edit = {{"old_string", lines(velmo::EditDiff::maxComparedLines, "old line ")},
                               {"new_string", lines(velmo::EditDiff::maxComparedLines, "new line ")}};
  const nlohmann::json input = {{"file_path", "/p/a.txt"},
                                {"edits", nlohmann::json::array_t(static_cast<std::size_t>(state.range(0)), edit)}};
  for (auto _ : state) benchmark::DoNotOptimize(velmo::EditDiff::make("MultiEdit", input, std::nullopt, {}));
}
BENCHMARK(BM_MultiEditOfManyLargestMiddles)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_ScanOfALongCommand(benchmark::State& state) {
  std::string command;
  while (command.size() < 8000) command += "git commit -m \"f\u0430st fix \U0001F468\u200D\U0001F469\" && ";
  for (auto _ : state) benchmark::DoNotOptimize(velmo::HiddenCharacters::scan(command));
}
BENCHMARK(BM_ScanOfALongCommand)->Unit(benchmark::kMicrosecond);

void BM_ScanOfALongPlainCommand(benchmark::State& state) {
  std::string command;
  while (command.size() < 8000) command += "git commit -m \"fast fix\" && ";
  for (auto _ : state) benchmark::DoNotOptimize(velmo::HiddenCharacters::scan(command));
}
BENCHMARK(BM_ScanOfALongPlainCommand)->Unit(benchmark::kMicrosecond);

// 1 MiB of tag characters: hidden ones (argument 0), and ones spelling a flag after a black
// flag (argument 1), which the scan must tell apart without walking back over the run.
void BM_ScanOfAMebibyteOfTagCharacters(benchmark::State& state) {
  std::string text = state.range(0) ? "\U0001F3F4" : "";
  while (text.size() < (std::size_t{1} << 20)) text += "\U000E0061";
  for (auto _ : state) benchmark::DoNotOptimize(velmo::HiddenCharacters::scan(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScanOfAMebibyteOfTagCharacters)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
