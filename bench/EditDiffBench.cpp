// The costliest work a hook call can ask for on the hub's loop: the largest compared middles,
// a Write of a file at the peek limit whose middle is too long to compare, and the hidden-
// character scan of a long command.

#include "VelmoCore/EditDiff.h"
#include "VelmoCore/FilePeek.h"
#include "VelmoCore/HiddenCharacters.h"

#include <benchmark/benchmark.h>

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

}  // namespace
