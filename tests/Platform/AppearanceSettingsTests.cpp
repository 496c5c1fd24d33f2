// The desktop's appearance: what the portal's readings mean, the live reader against a portal
// of the test's own on a private session bus, and the compositor check on a virtual display.

#include "Platform/Desktop/AppearanceSettings.h"
#include "Platform/Desktop/Compositor.h"
#include "tests/Support/DesktopServers.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

namespace velmo {
namespace {

using testing::ScopedEnvironment;
using Values = AppearanceSettings::Values;
using Readings = DesktopAppearanceSettings::Readings;

TEST(AppearanceSettings, ReadingsToValues) {
  struct Case {
    const char* name;
    Readings readings;
    Values values;
  };
  // The readings are color scheme, contrast, animations and compositor, in that order. A missing
  // one takes its default: animations stay on and transparency is kept. The compositor's reading
  // is turned round, so false sets the fourth value. Schemes 0 and 2 both mean not dark, and only
  // 2 sets the fifth value, which is how an explicit wish for light differs from no preference.
  const Case cases[] = {
      {"no portal, no display", {}, {false, false, true, false}},
      {"prefers dark", {1u, std::nullopt, std::nullopt, std::nullopt}, {true, false, true, false}},
      {"prefers light", {2u, 0u, true, true}, {false, false, true, false, true}},
      {"no preference", {0u, std::nullopt, std::nullopt, true}, {false, false, true, false}},
      {"high contrast", {std::nullopt, 1u, std::nullopt, std::nullopt}, {false, true, true, false}},
      {"animations off", {std::nullopt, std::nullopt, false, std::nullopt}, {false, false, false, false}},
      {"no compositor", {std::nullopt, std::nullopt, std::nullopt, false}, {false, false, true, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(DesktopAppearanceSettings::values(c.readings), c.values) << c.name;
}

TEST(AppearanceSettings, EqualValuesNotifyNobody) {
  FixedAppearanceSettings settings;
  int calls = 0;
  const auto id = settings.observe([&] { ++calls; });
  // Equal to the starting values, so this is no change.
  settings.set({});
  EXPECT_EQ(calls, 0);
  settings.set({true, false, true, false});
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(settings.current().dark);
  settings.set({true, false, true, false});
  EXPECT_EQ(calls, 1);
  // The set({}) that follows is a real change from dark, so a count still at 1 shows that the
  // observer is gone.
  settings.stopObserving(id);
  settings.set({});
  EXPECT_EQ(calls, 1);
}

// Tasks posted to "the main thread", run by the test when it waits for them.
class MainQueue {
 public:
  // May be called from any thread. The returned function holds a pointer to this queue, so the
  // queue must outlive the settings that use it; the tests declare it first for that reason.
  AppearanceSettings::Executor executor() {
    return [this](AppearanceSettings::Task task) {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      ready_.notify_one();
    };
  }
  // Runs the next task; false when none came within the bound (a broken reader).
  bool runNext() {
    std::unique_lock lock(mutex_);
    // The predicate also covers a task posted before the wait began, whose notification nobody
    // heard.
    if (!ready_.wait_for(lock, std::chrono::seconds(10), [&] { return !tasks_.empty(); })) return false;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // The task runs without the lock, so it can post another task; with the lock held that would
    // deadlock.
    lock.unlock();
    task();
    return true;
  }
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<AppearanceSettings::Task> tasks_;
};

// The desktop portal's Settings interface, served on its own thread.
class FakePortal {
 public:
  using Value = std::variant<std::uint32_t, bool>;
  using Key = std::pair<std::string, std::string>;

  // Returns once the portal owns its name on the bus or has failed to, so a test can create its
  // reader at once. The bus is found through the environment, which must therefore be set
  // beforehand. If the pipe cannot be made, no thread starts and ok() stays false.
  explicit FakePortal(std::map<Key, Value> values) : values_(std::move(values)) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) return;
    std::promise<bool> started;
    auto ready = started.get_future();
    // The thread borrows a local promise, which it may use only until ready.get() returns. It must
    // set it on failure too, or the constructor would wait forever.
    thread_ = std::thread([this, &started] { run(started); });
    ok_ = ready.get();
  }
  ~FakePortal() {
    // The empty optional is the stop mark. It queues behind changes already posted, so those are
    // still sent. The pipe may be closed only after the join, since the thread polls it.
    post({});
    if (thread_.joinable()) thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  bool ok() const noexcept { return ok_; }

  // Emits SettingChanged; an empty key stops the portal.
  void change(const std::string& ns, const std::string& key, Value value) { post(Change{{ns, key}, value}); }

 private:
  struct Change {
    Key key;
    Value value;
  };
  // The change is queued before the byte is written, so a thread woken by the byte finds it. The
  // thread empties the queue on one byte: after two quick posts the first wake can send both, and
  // the second finds nothing to do.
  void post(std::optional<Change> change) {
    std::lock_guard lock(mutex_);
    changes_.push_back(std::move(change));
    const char c = 1;
    [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
  }

  static int append(sd_bus_message* m, const Value& value) {
    if (const auto* n = std::get_if<std::uint32_t>(&value)) return sd_bus_message_append(m, "v", "u", *n);
    // A D-Bus boolean is passed to sd-bus as an int.
    return sd_bus_message_append(m, "v", "b", static_cast<int>(std::get<bool>(value)));
  }

  // Runs on the portal's thread, inside sd_bus_process. By sd-bus's convention 0 leaves the
  // message to others, a negative value is an error and 1 means it was handled.
  static int handle(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& portal = *static_cast<FakePortal*>(userdata);
    if (!sd_bus_message_is_method_call(m, "org.freedesktop.portal.Settings", "Read")) return 0;
    const char* ns = nullptr;
    const char* key = nullptr;
    if (sd_bus_message_read(m, "ss", &ns, &key) < 0) return -EINVAL;
    const auto hit = portal.values_.find({ns, key});
    if (hit == portal.values_.end()) {
      return sd_bus_reply_method_errorf(m, "org.freedesktop.portal.Error.NotFound", "no such setting");
    }
    // Read answers the value wrapped twice, as the portal's older method does.
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_return(m, &reply);
    // The outer variant is opened here and append() writes the inner one, so the number 1 travels
    // as a variant holding a variant holding 1.
    sd_bus_message_open_container(reply, 'v', "v");
    append(reply, hit->second);
    sd_bus_message_close_container(reply);
    const int sent = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return sent < 0 ? sent : 1;
  }

  void run(std::promise<bool>& started) {
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    // The object is registered before the name is requested, so whoever sees the name can already
    // call Read.
    const bool ok = sd_bus_open_user(&bus) >= 0 &&
                    sd_bus_add_object(bus, &slot, "/org/freedesktop/portal/desktop", &FakePortal::handle, this) >= 0 &&
                    sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0) >= 0;
    started.set_value(ok);
    for (bool running = ok; running;) {
      // Everything at hand is processed before polling: sd-bus may have read messages into its own
      // queue, and the descriptor would not signal those again.
      while (sd_bus_process(bus, nullptr) > 0) {
      }
      pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {wake_[0], POLLIN, 0}};
      ::poll(fds, 2, 1000);
      // Without a wake byte it was the bus or the one-second limit that ended the poll, and the
      // next round deals with the bus.
      if (!fds[1].revents) continue;
      char c;
      [[maybe_unused]] auto n = ::read(wake_[0], &c, 1);
      std::lock_guard lock(mutex_);
      while (!changes_.empty()) {
        auto change = std::move(changes_.front());
        changes_.pop_front();
        if (!change) {
          running = false;
          break;
        }
        sd_bus_message* signal = nullptr;
        sd_bus_message_new_signal(bus, &signal, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                  "SettingChanged");
        sd_bus_message_append(signal, "ss", change->key.first.c_str(), change->key.second.c_str());
        append(signal, change->value);
        sd_bus_send(bus, signal, nullptr);
        sd_bus_message_unref(signal);
        // Pushes the signal out now, since the next poll could otherwise begin with it still in
        // the send queue.
        sd_bus_flush(bus);
      }
    }
    if (slot) sd_bus_slot_unref(slot);
    if (bus) sd_bus_flush_close_unref(bus);
  }

  // Filled once and never updated by change(), so Read keeps giving the starting values. A reader
  // has to take the new value from the signal.
  std::map<Key, Value> values_;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::deque<std::optional<Change>> changes_;
  std::thread thread_;
  bool ok_ = false;
};

TEST(AppearanceSettings, FollowsThePortal) {
  testing::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  // Comes before the portal and the settings, which both find the bus through it. Without DISPLAY
  // there is no compositor reading, so reduceTransparency stays false throughout.
  ScopedEnvironment environment({{"DBUS_SESSION_BUS_ADDRESS", bus.address().c_str()}, {"DISPLAY", nullptr}});
  FakePortal portal({{{"org.freedesktop.appearance", "color-scheme"}, 1u},
                     {{"org.freedesktop.appearance", "contrast"}, 1u},
                     {{"org.gnome.desktop.interface", "enable-animations"}, false}});
  ASSERT_TRUE(portal.ok());

  MainQueue main;
  DesktopAppearanceSettings settings(main.executor());
  // The first readings are there as soon as the constructor returns, with no task run on the
  // queue.
  EXPECT_EQ(settings.current(), (Values{true, true, false, false}));
  std::vector<Values> seen;
  settings.observe([&] { seen.push_back(settings.current()); });

  // A setting of no interest, then a real change: only the change notifies.
  portal.change("org.gnome.desktop.interface", "font-name", 3u);
  portal.change("org.freedesktop.appearance", "color-scheme", 2u);
  // One task is run for two signals. Had the font's signal posted a task, that one would run here
  // and seen would still be empty.
  ASSERT_TRUE(main.runNext());
  EXPECT_EQ(seen, (std::vector<Values>{{false, true, false, false, true}}));

  // The same value again reaches the main thread but notifies nobody.
  portal.change("org.freedesktop.appearance", "color-scheme", 2u);
  portal.change("org.gnome.desktop.interface", "enable-animations", true);
  // Both signals post a task, so two are run, but only the animations change adds an entry to
  // seen.
  ASSERT_TRUE(main.runNext());
  ASSERT_TRUE(main.runNext());
  EXPECT_EQ(seen, (std::vector<Values>{{false, true, false, false, true}, {false, true, true, false, true}}));

  // Light asked for, then no preference: the views stay light, the tray's glyph turns white.
  portal.change("org.freedesktop.appearance", "color-scheme", 0u);
  ASSERT_TRUE(main.runNext());
  // Only the last value differs from the state before, and that alone is enough to notify.
  EXPECT_EQ(seen.back(), (Values{false, true, true, false, false}));
}

TEST(AppearanceSettings, WithoutAPortalOrABusTheDefaults) {
  testing::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  // First a working bus on which nobody serves the portal, then an address where no bus listens.
  // Both must end in the defaults rather than an error.
  for (const std::string& address : {bus.address(), std::string("unix:path=/nonexistent/velmo-test-bus")}) {
    ScopedEnvironment environment({{"DBUS_SESSION_BUS_ADDRESS", address.c_str()}, {"DISPLAY", nullptr}});
    MainQueue main;
    DesktopAppearanceSettings settings(main.executor());
    EXPECT_EQ(settings.current(), Values{}) << address;
  }
}

TEST(AppearanceSettings, NoCompositorReducesTransparency) {
  {
    ScopedEnvironment environment({{"DISPLAY", nullptr}});
    // With no display the answer is unknown rather than false, and unknown does not reduce
    // transparency.
    EXPECT_EQ(Compositor::running(), std::nullopt);
  }
  testing::VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  // The unreachable bus keeps a real desktop's portal out of the test, so the compositor is the
  // only reading.
  ScopedEnvironment environment({{"DISPLAY", display.name().c_str()},
                                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmo-test-bus"}});
  EXPECT_EQ(Compositor::running(), false);
  {
    MainQueue main;
    EXPECT_TRUE(DesktopAppearanceSettings(main.executor()).current().reduceTransparency);
  }

  // Standing in for a compositor: owning the selection is what the desktop's own does.
  Display* x = XOpenDisplay(display.name().c_str());
  ASSERT_NE(x, nullptr);
  const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
  // The selection's name ends in the screen number, here screen 0. It needs a window as owner,
  // though the window is never shown, and it is held until the connection closes.
  XSetSelectionOwner(x, XInternAtom(x, "_NET_WM_CM_S0", False), window, CurrentTime);
  // Waits until the server has handled the request. Without this it could still sit in Xlib's
  // buffer when running() asks.
  XSync(x, False);
  EXPECT_EQ(Compositor::running(), true);
  {
    MainQueue main;
    EXPECT_FALSE(DesktopAppearanceSettings(main.executor()).current().reduceTransparency);
  }
  XCloseDisplay(x);
}

}  // namespace
}  // namespace velmo
