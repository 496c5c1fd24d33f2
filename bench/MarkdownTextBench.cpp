// The Markdown flattener runs on every turn-end notice inside the hub's one event loop.

#include "VelmoShared/Text/MarkdownText.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Builds a reply of numbered sections that differ only in the step number. Each mixes what a
// flattener must tell apart: emphasis around code, a link target with its own parentheses, escaped
// stars, a table, and a fence whose stars are code. A count of 0 gives an empty string.
std::string agentReply(std::size_t paragraphs) {
  std::string out;
  for (std::size_t i = 0; i < paragraphs; ++i) {
    out += "## Step " + std::to_string(i) + "\n\n";
    out += "I changed **`RequestStore.swift`** so that _expired_ requests go; see [the docs](https://x.y/a_(b)).\n";
    out += "- [x] run the `tests` with *care*\n- keep \\*literal\\* stars\n\n";
    out += "| file | lines |\n|---|---:|\n| a.cpp | 12 |\n\n";
    out += "```cpp\nint main() { return **argv != 0; }\n```\n";
  }
  return out;
}

void BM_PlainAgentReply(benchmark::State& state) {
  const std::string text = agentReply(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(velmo::MarkdownText::plain(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainAgentReply)->Arg(1)->Arg(40);

// One long line of openers that never close: the emphasis patterns' worst case.
void BM_PlainUnclosedEmphasisLine(benchmark::State& state) {
  // The piece is 14 bytes and whole pieces are added until the size is reached, so a range of 1024
  // gives 74 pieces, 1036 bytes.
  std::string text;
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += "**a *b _c ~~d ";
  for (auto _ : state) benchmark::DoNotOptimize(velmo::MarkdownText::plain(text));
  // Counts the real text size, since the last piece can overshoot the range.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainUnclosedEmphasisLine)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_Excerpt(benchmark::State& state) {
  const std::string text = agentReply(4);
  for (auto _ : state) benchmark::DoNotOptimize(velmo::MarkdownText::excerpt(text, 120));
}
BENCHMARK(BM_Excerpt);

}  // namespace
