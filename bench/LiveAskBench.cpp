// Lock-screen summaries are made in every live-activity flush, on the hub's one event loop,
// from whatever an agent wrote: the texts that made plain redaction rules crawl must cost about
// what an ordinary command of the same length costs.

#include "VelmoShared/LiveActivity/LiveAsk.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using velmo::DisguisedText;
using velmo::LiveAsk;
using velmo::VelmoRequest;

enum Shape { plainCommand, dashedWords, dottedWords, mysqlWords, jwtStarts, assignments, colons, userOptions, wide };

std::string text(Shape shape, std::size_t length) {
  const char* piece = "";
  switch (shape) {
    case plainCommand: piece = "git status && ls -la /tmp | grep foo; "; break;
    case dashedWords: piece = "a-"; break;
    case dottedWords: piece = "a."; break;
    case mysqlWords: piece = "mysql "; break;
    case jwtStarts: piece = "eyJ-"; break;
    case assignments: piece = "a="; break;
    case colons: piece = "a:"; break;
    case userOptions: piece = " -u "; break;
    case wide: piece = "\u6F22\u5B57 "; break;
  }
  std::string out;
  while (out.size() < length) out += piece;
  out.resize(length);
  return out;
}

VelmoRequest request(Shape shape, bool disguised) {
  VelmoRequest r;
  r.id = "abcdef";
  r.agent = "claude";
  r.title = "Bash";
  if (disguised) {
    r.detail = "x";
    r.disguised = DisguisedText(1, false, text(shape, 8000));
  } else {
    r.detail = text(shape, 4000);
  }
  return r;
}

// Argument 0: the shape; argument 1: 1 for an 8000-character disguised text, 0 for a
// 4000-character detail.
void BM_LiveAskOf(benchmark::State& state) {
  const VelmoRequest r = request(static_cast<Shape>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(LiveAsk::of(r));
}
BENCHMARK(BM_LiveAskOf)
    ->ArgsProduct({{plainCommand, dashedWords, dottedWords, mysqlWords, jwtStarts, assignments, colons, userOptions, wide},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_LiveAskLine(benchmark::State& state) {
  const std::string t = text(plainCommand, 4000);
  for (auto _ : state) benchmark::DoNotOptimize(LiveAsk::line(t));
}
BENCHMARK(BM_LiveAskLine)->Unit(benchmark::kMicrosecond);

}  // namespace
