// Staging a large update off the main thread: how late the main loop's 10 ms timer runs while
// a 200 MB archive is digested, unpacked and verified, and how much the resident size grows.
// Reported as counters (lag_ms_max, rss_growth_mib); aims: below 50 ms and 16 MiB.

#include "VelmoMacUI/Updater/ArchiveUnpacker.h"
#include "VelmoMacUI/Updater/CodeSealVerifier.h"
#include "VelmoMacUI/Updater/UbiquitousFiles.h"
#include "VelmoMacUI/Updater/Updater.h"
#include "VelmoRelease/CodeSeal.h"
#include "VelmoRelease/UpdateChannel.h"
#include "VelmoShared/Coding/Base64.h"

#include <benchmark/benchmark.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

namespace {

using namespace velmo;
namespace fs = std::filesystem;

// Reads the VmRSS line, which Linux gives in kB: strtod starts after the six characters of the
// label, skips the blanks and stops at the unit, so 204800 kB gives 200. Returns 0 when there is
// no such line.
double residentMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

void BM_StageLargeArchive(benchmark::State& state) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char name[] = "/tmp/velmo-staging-bench-XXXXXX";
  const fs::path root = ::mkdtemp(name);
  const fs::path app = root / "T/VelmoDassik.app";
  fs::create_directories(app / "share/velmo-dassik");
  std::ofstream(app / "share/velmo-dassik/Info.json")
      << R"({"CFBundleIdentifier":"io.velmodassik.mac","CFBundleShortVersionString":"1.4.0","CFBundleVersion":"140"})";
  {
    // The inner scope closes the stream, so the data is flushed before the app is sealed. A block
    // is 131072 words of 8 bytes, 1 MiB, written 200 times; the fixed seed gives the same bytes on
    // each run.
    std::ofstream big(app / "bin-data", std::ios::binary);
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(1 << 17);
    for (int i = 0; i < 200; ++i) {
      for (auto& word : block) word = random();
      big.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
    }
  }
  std::array<std::uint8_t, 32> seed{};
  seed.fill(3);
  const auto key = *Crypto::Ed25519SigningKey::fromRaw(seed);
  CodeSeal::seal(app, CodeSeal::appIdentifier, "TEAM", key);
  // Zipped from inside T so that the entry names start at VelmoDassik.app. -0 stores without
  // compressing, and -y keeps symbolic links as links.
  if (std::system(("cd '" + (root / "T").string() + "' && zip -q0ry ../a.zip VelmoDassik.app").c_str()) != 0) {
    state.SkipWithError("zip failed");
    return;
  }
  fs::remove_all(root / "T");
  // Build 140 is published in the folder the updater is given below, whose installed version is
  // 1.3.0, build 138, so the check has something newer to stage.
  UpdateChannel{root / "D"}.publish(root / "a.zip", "1.4.0", 140);

  auto verifier = std::make_shared<CodeSealVerifier>();
  // The key and the team must match those used for the seal above.
  verifier->publicKey = Base64::encode(key.publicKey());
  verifier->team = "TEAM";
  for (auto _ : state) {
    // Starts each pass without the files an earlier one left in the caches.
    fs::remove_all(root / "caches");
    std::mutex mutex;
    std::deque<Updater::Task> mainQueue;
    // Background tasks each get a thread of their own, while main tasks are only queued: the loop
    // below runs them, and the mutex guards the queue between the threads.
    Updater::Executors executors{[](Updater::Task task) { std::thread(std::move(task)).detach(); },
                                 [&](Updater::Task task) {
                                   std::lock_guard lock(mutex);
                                   mainQueue.push_back(std::move(task));
                                 }};
    // The scheduling function passed here never calls its callback and returns an empty function,
    // so no timed check joins the measured one.
    auto updater = Updater::make({UpdaterPaths{root / "D", root / "caches", root / "updater.log"}, root / "app",
                                  BundleVersion{"1.3.0", 138}, std::make_shared<LocalFiles>(), verifier,
                                  std::make_shared<ArchiveUnpacker>(), [] { return std::chrono::system_clock::now(); },
                                  [](std::chrono::seconds, std::function<void(bool)>) { return std::function<void()>(); },
                                  UpdaterLog{root / "updater.log"}, std::nullopt, {}},
                                 executors);
    const double before = residentMiB();
    double peak = before, lag = 0;
    bool done = false;
    updater->check(false, [&](Updater::CheckResult result) {
      done = true;
      if (!std::holds_alternative<Updater::CheckResult::Staged>(result.value)) state.SkipWithError("not staged");
    });
    // The main loop: a 10 ms timer, and the tasks posted to it.
    auto next = std::chrono::steady_clock::now();
    while (!done) {
      // The deadline moves on from the previous deadline and not from now, so a slow task shows up
      // as lag. If the tasks of the 10 ms tick take 35 ms, the 20 ms tick starts at 45 ms and
      // records 25.
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
      lag = std::max(lag, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - next).count());
      std::deque<Updater::Task> tasks;
      {
        // Takes the whole batch under the lock and runs it after the release, so a task can post
        // another without a deadlock; that one waits for the next tick.
        std::lock_guard lock(mutex);
        tasks.swap(mainQueue);
      }
      for (auto& task : tasks) task();
      // Sampled once a tick, after the tasks, so a shorter peak in between can be missed.
      peak = std::max(peak, residentMiB());
    }
    state.counters["lag_ms_max"] = lag;
    state.counters["rss_growth_mib"] = peak - before;
  }
  fs::remove_all(root);
}

BENCHMARK(BM_StageLargeArchive)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
