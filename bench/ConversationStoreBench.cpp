// The conversation store at its largest: 200 conversations of 30 messages of 8,000 characters,
// about 49 MB of file. Each benchmark reports the time the hub's one loop spends (manual time):
//   RecordWithItsWrite: one assistant reply recorded into a full conversation, its write started
//     at once (flush), and the report of that write back on the loop; one subscriber reads the
//     changes, as the event stream does. The write itself runs on the writer thread; its time is
//     the writer_ms counter.
//   ListRoute: GET /v1/conversations, the list with each conversation's newest message, encoded.
//   FullEncode: for comparison, encoding every conversation of the file at once, which the writer
//     thread does for the first write after a start.
//   HubStart/<file>: the real velmod (VELMOD, else this build's) started on a conversations.json
//     of each shape: the full store above; 30 messages of 2,000,000 characters (60 MB, under the
//     bound, cut as they are read); 499,000 empty objects beside the conversations (a million
//     parts, the most a file may hold); 21 million of them (63 MB, past it); and 200 MB of long
//     messages, past the size bound. It reports the hub's peak resident size once it listens;
//     target: none of the files from elsewhere makes the hub larger than the full store does.

#include "bench/HubBench.h"
#include "hub/ConversationRoutes.h"
#include "Platform/Time/Clock.h"
#include "VelmoCore/Conversations/ConversationFile.h"
#include "VelmoCore/Conversations/ConversationStore.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Conversations/MessagingSettings.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace velmo;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using Role = ConversationMessage::Role;
using Steady = std::chrono::steady_clock;

constexpr int sessions = 200;
constexpr int perSession = 30;
constexpr std::size_t characters = 8000;

// 8,000 characters of prose-like ASCII, different for every seed.
std::string longText(int seed) {
  static const std::string words[] = {"build ", "the ", "tests ", "passed ", "after ", "fixing ", "a ", "race ",
                                      "in ", "src/net/io.cpp ", "\"quoted\" ", "line\n"};
  std::string text;
  text.reserve(characters);
  for (std::size_t i = static_cast<std::size_t>(seed); text.size() < characters; i = i * 7 + 3) text += words[i % 12];
  text.resize(characters);
  return text;
}

// A home folder with a full conversations.json, removed afterwards.
class FullHome {
 public:
  FullHome() : folder_(fs::temp_directory_path() / ("velmo-bench-conversations-" + std::to_string(::getpid()))) {
    fs::create_directories(folder_);
    const Date now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    std::vector<std::shared_ptr<const std::string>> entries;
    for (int s = 0; s < sessions; ++s) {
      const std::string id = "session-" + std::to_string(s);
      const Date at = now - std::chrono::minutes(s);
      std::vector<ConversationMessage> messages;
      for (int m = 0; m < perSession; ++m) {
        messages.emplace_back(ConversationMessage::makeID(), "claude", id, m % 2 ? Role::assistant : Role::user,
                              longText(s * perSession + m), at);
      }
      const Conversation c("claude", id, "Project " + std::to_string(s), "/home/me/project", at, std::move(messages),
                           false, std::nullopt, at);
      entries.push_back(std::make_shared<const std::string>(ConversationFile::encodeEntry(c)));
    }
    text_ = ConversationFile::assemble(entries);
    writeText(text_);
  }
  ~FullHome() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path file() const { return folder_ / ConversationStore::fileName; }
  const std::string& text() const { return text_; }

 private:
  void writeText(const std::string& text) const {
    std::FILE* out = std::fopen(file().c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }

  fs::path folder_;
  std::string text_;
};

const FullHome& fullHome() {
  static const FullHome home;
  return home;
}

asio::awaitable<void> drain(ConversationStore::Events stream) {
  for (;;) {
    std::optional<Conversation> changed = co_await stream.next();
    if (!changed) break;
  }
}

double seconds(Steady::duration span) { return std::chrono::duration<double>(span).count(); }

void RecordWithItsWrite(benchmark::State& state) {
  asio::io_context io(1);
  asio::thread_pool writer(1);
  ConversationStore store(io.get_executor(), Clock::system(), fullHome().file(), ConversationStore::defaultWriteInterval,
                          writer.get_executor());
  asio::co_spawn(io, drain(store.events()), asio::detached);
  io.poll();
  const std::string reply = longText(7);
  double writerSeconds = 0;
  int turn = 0;
  for (auto _ : state) {
    const std::string session = "session-" + std::to_string(turn++ % sessions);
    const auto start = Steady::now();
    store.record("claude", session, Role::assistant, reply);
    store.flush();
    const auto handedOver = Steady::now();

    // The writer runs its jobs in order: once this one runs, the write is done and reported.
    std::promise<void> written;
    asio::post(writer, [&written] { written.set_value(); });
    written.get_future().wait();
    const auto wroteAt = Steady::now();
    io.restart();
    io.poll();
    const auto reportedAt = Steady::now();
    state.SetIterationTime(seconds(handedOver - start) + seconds(reportedAt - wroteAt));
    writerSeconds += seconds(wroteAt - handedOver);
  }
  if (store.writes() != static_cast<std::int64_t>(state.iterations())) state.SkipWithError("a write did not succeed");
  state.counters["writer_ms"] = 1000 * writerSeconds / static_cast<double>(state.iterations());
  state.counters["file_MB"] = static_cast<double>(fs::file_size(fullHome().file())) / 1e6;
}

void ListRoute(benchmark::State& state) {
  asio::io_context io(1);
  ConversationStore store(io.get_executor(), Clock::system(), fullHome().file(), ConversationStore::defaultWriteInterval,
                          io.get_executor());
  const MessagingSettings settings{{{"claude", true}}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto start = Steady::now();
    const HTTP::Response reply = ConversationRoutes::list(store, settings);
    state.SetIterationTime(seconds(Steady::now() - start));
    bytes = reply.body.size();
  }
  if (store.list().size() != sessions) state.SkipWithError("the store is not full");
  state.counters["body_kB"] = static_cast<double>(bytes) / 1e3;
}

void FullEncode(benchmark::State& state) {
  asio::io_context io(1);
  ConversationStore store(io.get_executor(), Clock::system(), fullHome().file(), ConversationStore::defaultWriteInterval,
                          io.get_executor());
  const std::vector<Conversation> all = store.list();
  for (auto _ : state) {
    const auto start = Steady::now();
    std::vector<std::shared_ptr<const std::string>> entries;
    for (const Conversation& c : all) entries.push_back(std::make_shared<const std::string>(ConversationFile::encodeEntry(c)));
    benchmark::DoNotOptimize(ConversationFile::assemble(entries));
    state.SetIterationTime(seconds(Steady::now() - start));
  }
}

// conversations.json of each shape HubStart reads.
std::string startFile(std::int64_t shape) {
  const auto withPadding = [](std::size_t objects) {
    std::string text = R"({"padding":[)";
    text.reserve(text.size() + 3 * objects + 32);
    for (std::size_t i = 0; i < objects; ++i) text += i ? ",{}" : "{}";
    return text + R"(],"sessions":[],"version":1})";
  };
  const auto longMessages = [](int count) {
    const std::string at = VelmoJSON::formatDate(std::chrono::system_clock::now());
    std::vector<std::shared_ptr<const std::string>> entries;
    for (int s = 0; s < count; ++s) {
      const std::string id = "session-" + std::to_string(s);
      std::vector<ConversationMessage> messages;
      messages.emplace_back("m" + std::to_string(s), "claude", id, Role::assistant, std::string(2'000'000, 'x'),
                            *VelmoJSON::parseDate(at));
      const Conversation c("claude", id, std::nullopt, std::nullopt, *VelmoJSON::parseDate(at), std::move(messages),
                           false);
      entries.push_back(std::make_shared<const std::string>(ConversationFile::encodeEntry(c)));
    }
    std::string text = R"({"sessions":[)";
    for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + *entries[i];
    return text + R"(],"version":1})";
  };
  switch (shape) {
    case 0: return fullHome().text();
    case 1: return longMessages(30);
    case 2: return withPadding(499'000);
    case 3: return withPadding(21'000'000);
    default: return longMessages(100);
  }
}

void HubStart(benchmark::State& state) {
  const std::string text = startFile(state.range(0));
  for (auto _ : state) {
    const auto start = Steady::now();
    std::optional<bench::Hub> hub;
    try {
      hub.emplace(bench::HubSettings{.prepare = [&text](const fs::path& home) {
        std::ofstream(home / ConversationStore::fileName, std::ios::binary) << text;
      }});
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      break;
    }
    state.SetIterationTime(seconds(Steady::now() - start));
    state.counters["hub_peak_RSS_MB"] = static_cast<double>(hub->statusKB("VmHWM")) / 1024.0;
  }
  state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
}

BENCHMARK(RecordWithItsWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(ListRoute)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FullEncode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(HubStart)->DenseRange(0, 4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
