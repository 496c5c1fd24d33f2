// Handing things to the desktop: the opener found on PATH and given the target, the file
// manager's ShowItems on a private session bus, and the folder opened when no file manager
// answers.

#include "Platform/Desktop/Workspace.h"
#include "tests/Support/DesktopServers.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/Support/TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;

// A folder with an xdg-open that writes its arguments to a file and ends.
struct FakeOpener {
  // The script writes to a .tmp name and then moves it, so the log never appears half written. It
  // calls /bin/mv by its full path because PATH holds just the fake's folder.
  FakeOpener() {
    testing::writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.string() + ".tmp'\n/bin/mv '" +
                                             log.string() + ".tmp' '" + log.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  }
  // What the opener was given, once it has run.
  std::string given() const {
    // The opener is a process of its own and may finish after open has returned, so this waits up
    // to ten seconds for the log.
    testing::eventually([this] { return fs::exists(log); }, std::chrono::seconds(10));
    return testing::contents(log);
  }
  Workspace workspace(Workspace::Environment extra = {}) const {
    // emplace does not replace an existing key, so a PATH passed in extra wins over the fake's
    // folder.
    extra.emplace("PATH", bin.string());
    return Workspace(std::move(extra));
  }

  testing::TemporaryHome scratch;
  // The paths are built from one another in declaration order, and scratch has to come first.
  fs::path folder = scratch.path();
  fs::path bin = folder / "bin";
  fs::path log = folder / "opened";
};

TEST(Workspace, OpenHandsTheTargetToTheOpener) {
  FakeOpener opener;
  EXPECT_TRUE(opener.workspace().open("https://velmo.test/a b"));
  // The script prints one line per argument, so a single line shows that the space did not split
  // the target.
  EXPECT_EQ(opener.given(), "https://velmo.test/a b\n");

  // Without an opener on PATH: refused, not pretended.
  EXPECT_FALSE(Workspace({{"PATH", (opener.folder / "none").string()}}).open("https://velmo.test"));
  EXPECT_FALSE(opener.workspace().tool("gnome-control-center"));
  EXPECT_EQ(opener.workspace().tool("xdg-open"), opener.bin / "xdg-open");

  // VELMO_NO_OPEN=1 succeeds without starting anything.
  fs::remove(opener.log);
  // The earlier log had to be removed first, or the absence check below would find it.
  EXPECT_TRUE(opener.workspace({{"VELMO_NO_OPEN", "1"}}).open("https://velmo.test"));
  EXPECT_TRUE(opener.workspace({{"VELMO_NO_OPEN", "1"}}).reveal("/tmp"));
  EXPECT_TRUE(testing::absentFor([&] { return fs::exists(opener.log); }, std::chrono::milliseconds(100)));
}

TEST(Workspace, FileURLsArePercentEncoded) {
  // A bare # would start a fragment and cut the path short, so it becomes %23. Slashes stay.
  EXPECT_EQ(Workspace::fileURL("/home/a b/notes#1.txt"), "file:///home/a%20b/notes%231.txt");
  // Dot segments are resolved before encoding: /srv/./x/../ü becomes /srv/ü, and ü is two UTF-8
  // bytes.
  EXPECT_EQ(Workspace::fileURL("/srv/./x/../ü"), "file:///srv/%C3%BC");
}

// FileManager1 on the bus: answers one ShowItems and keeps the URIs it was given.
class FakeFileManager {
 public:
  FakeFileManager() {
    std::promise<bool> started;
    // Waits until the thread owns the bus name or has failed, so a reveal made after construction
    // finds the manager.
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] { run(started); });
    ok_ = ready.get();
  }
  // The thread ends after one answered call or after 100 polls of up to 100 ms, so the join can
  // take about ten seconds when nobody calls.
  ~FakeFileManager() { thread_.join(); }
  bool ok() const noexcept { return ok_; }
  // Blocks until the thread is done. A future gives its value once, so call this a single time per
  // manager.
  std::vector<std::string> shown() { return shown_.get(); }

 private:
  static int handle(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& self = *static_cast<FakeFileManager*>(userdata);
    // Returning 0 tells sd-bus that the message was not handled here; a negative errno is sent
    // back to the caller as an error.
    if (!sd_bus_message_is_method_call(m, "org.freedesktop.FileManager1", "ShowItems")) return 0;
    std::vector<std::string> uris;
    if (sd_bus_message_enter_container(m, 'a', "s") < 0) return -EINVAL;
    const char* uri = nullptr;
    while (sd_bus_message_read(m, "s", &uri) > 0) uris.emplace_back(uri);
    // The array has to be left before the startup string after it can be read. The URIs were
    // copied because uri points into the message.
    sd_bus_message_exit_container(m);
    const char* startup = nullptr;
    if (sd_bus_message_read(m, "s", &startup) < 0) return -EINVAL;
    self.done_ = true;
    self.uris_ = std::move(uris);
    return sd_bus_reply_method_return(m, "");
  }
  void run(std::promise<bool>& started) {
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    const bool ok = sd_bus_open_user(&bus) >= 0 &&
                    sd_bus_add_object(bus, &slot, "/org/freedesktop/FileManager1", &FakeFileManager::handle, this) >= 0 &&
                    sd_bus_request_name(bus, "org.freedesktop.FileManager1", 0) >= 0;
    started.set_value(ok);
    for (int round = 0; ok && !done_ && round < 100; ++round) {
      // Work already queued in sd-bus does not wake poll, so it is processed until nothing is left
      // before waiting.
      while (sd_bus_process(bus, nullptr) > 0) {
      }
      if (done_) break;
      pollfd fd{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0};
      ::poll(&fd, 1, 100);
    }
    if (slot) sd_bus_slot_unref(slot);
    // Flushing sends the queued reply before the connection closes; without it the caller might
    // never get its answer.
    if (bus) sd_bus_flush_close_unref(bus);
    // Set even when the setup failed, so shown() cannot wait forever.
    shownPromise_.set_value(uris_);
  }

  // The thread is started in the constructor's body, when the members below it are already
  // initialised.
  std::thread thread_;
  bool ok_ = false;
  bool done_ = false;
  std::vector<std::string> uris_;
  std::promise<std::vector<std::string>> shownPromise_;
  std::future<std::vector<std::string>> shown_ = shownPromise_.get_future();
};

TEST(Workspace, RevealAsksTheFileManagerElseOpensTheFolder) {
  testing::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  // Set before the manager and the workspace connect, so both use the private bus and not the
  // desktop's.
  ScopedEnvironment environment({{"DBUS_SESSION_BUS_ADDRESS", bus.address().c_str()}});
  FakeOpener opener;
  {
    // The inner scope ends the manager and releases its name, leaving the bus without a file
    // manager for the second reveal.
    FakeFileManager manager;
    ASSERT_TRUE(manager.ok());
    EXPECT_TRUE(opener.workspace().reveal("/srv/a b/notes.txt"));
    EXPECT_EQ(manager.shown(), std::vector<std::string>{"file:///srv/a%20b/notes.txt"});
  }
  EXPECT_TRUE(testing::absentFor([&] { return fs::exists(opener.log); }, std::chrono::milliseconds(100)))
      << "the file manager answered; nothing else opens";

  // No file manager on the bus: the folder that holds the file.
  EXPECT_TRUE(opener.workspace().reveal("/srv/a b/notes.txt"));
  // The opener gets the parent folder as a plain path, without the URL encoding the file manager
  // was given.
  EXPECT_EQ(opener.given(), "/srv/a b\n");
}

}  // namespace
}  // namespace velmo
