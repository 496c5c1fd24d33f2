// The live-activity pusher takes a snapshot of every pending request and conversation in each
// flush, on the hub's one event loop. Only the rows the lock screen keeps get a summary, so a
// full store must cost a few summaries, not one per waiting session.

#include "VelmoShared/LiveActivity/LiveActivitySnapshot.h"
#include "VelmoShared/LiveActivity/LiveAsk.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using velmo::Conversation;
using velmo::ConversationMessage;
using velmo::Date;
using velmo::SessionActivity;
using velmo::VelmoRequest;

const Date now = Date(1'800'000'000s);

VelmoRequest permission(int i) {
  VelmoRequest r;
  r.id = "r" + std::to_string(i);
  r.agent = "claude";
  r.session = "waiting-" + std::to_string(i);
  r.title = "Bash";
  std::string command;
  while (command.size() < 4000) command += "git status && ls -la /tmp | grep foo; ";
  command.resize(4000);
  r.detail = command;
  r.createdAt = now - std::chrono::seconds(1000 - i);
  return r;
}

std::vector<Conversation> conversations(int count) {
  std::vector<Conversation> out;
  for (int i = 0; i < count; ++i) {
    const std::string id = "busy-" + std::to_string(i);
    std::vector<ConversationMessage> messages;
    for (int m = 0; m < 4; ++m) {
      messages.emplace_back("m" + std::to_string(m), "codex", id,
                            m % 2 ? ConversationMessage::Role::assistant : ConversationMessage::Role::user,
                            "Please look at the **build** of `api` number " + std::to_string(i), now - 1h);
    }
    out.emplace_back("codex", id, "Session " + std::to_string(i), "/work/app", now - 1min, std::move(messages), true,
                     SessionActivity{SessionActivity::State::working, now - std::chrono::seconds(i)});
  }
  return out;
}

void BM_SnapshotOfAFullStore(benchmark::State& state) {
  std::vector<VelmoRequest> requests;
  for (int i = 0; i < 500; ++i) requests.push_back(permission(i));
  const auto sessions = conversations(200);
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmo::LiveActivitySnapshot::make(requests, sessions, "0a1b2c3d", "Studio", now));
  }
}
BENCHMARK(BM_SnapshotOfAFullStore)->Unit(benchmark::kMillisecond);

void BM_OneSummaryOfSuchARequest(benchmark::State& state) {
  const VelmoRequest r = permission(0);
  for (auto _ : state) benchmark::DoNotOptimize(velmo::LiveAsk::of(r));
}
BENCHMARK(BM_OneSummaryOfSuchARequest)->Unit(benchmark::kMillisecond);

}  // namespace
