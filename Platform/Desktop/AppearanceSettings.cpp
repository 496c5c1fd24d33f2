/*
 * Turns desktop appearance settings into one set of values and tells observers when that set
 * changes. The desktop variant reads the settings over the user's D-Bus session once in its
 * constructor, then leaves a thread polling the bus for change signals. A signal updates that
 * thread's own readings, which are converted to values and posted through the main executor into
 * the shared state. That state has no lock, so observing, stopping and updating belong on the
 * thread where the executor runs its tasks.
 */
#include "Platform/Desktop/AppearanceSettings.h"

#include "Platform/Desktop/Compositor.h"
#include "Platform/System/SdBus.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace velmo {

struct AppearanceSettings::State {
  Values values;
  std::vector<std::pair<std::size_t, std::function<void()>>> observers;
  std::size_t next = 1;

  // Equal values notify nobody. The new values are stored before the first call, so an observer
  // that asks for the current ones already sees them.
  void update(const Values& changed) {
    if (changed == values) return;
    values = changed;
    // The loop runs over a copy because a callback may add or remove observers, which would
    // invalidate iterators into the live vector. One added during the round is not called in it.
    const auto snapshot = observers;
    for (const auto& [id, onChange] : snapshot) {
      // An observer may have stopped another one on the way.
      const bool still = std::any_of(observers.begin(), observers.end(), [id = id](const auto& o) { return o.first == id; });
      if (still) onChange();
    }
  }
};

AppearanceSettings::AppearanceSettings() : state_(std::make_shared<State>()) {}
AppearanceSettings::~AppearanceSettings() = default;

const AppearanceSettings::Values& AppearanceSettings::current() const noexcept { return state_->values; }

// Registers without calling back at once. Ids count up from 1 and are not reused after a stop, so
// an old id cannot remove a newer observer.
std::size_t AppearanceSettings::observe(std::function<void()> onChange) {
  const std::size_t id = state_->next++;
  state_->observers.emplace_back(id, std::move(onChange));
  return id;
}

void AppearanceSettings::stopObserving(std::size_t id) {
  std::erase_if(state_->observers, [id](const auto& o) { return o.first == id; });
}

void AppearanceSettings::update(const Values& values) { state_->update(values); }

// The returned function may be called from another thread: it touches the state only inside the
// task given to main. It holds the state weakly, so a task that runs after the settings are gone
// does nothing.
std::function<void(const AppearanceSettings::Values&)> AppearanceSettings::updater(Executor main) const {
  std::weak_ptr<State> weak = state_;
  return [weak, main = std::move(main)](const Values& values) {
    main([weak, values] {
      if (const auto state = weak.lock()) state->update(values);
    });
  };
}

// An empty reading equals no number, so a missing color scheme, or one of 0, leaves both dark and
// prefersLight false. Animations stay on unless a reading says otherwise.
AppearanceSettings::Values DesktopAppearanceSettings::values(const Readings& r) noexcept {
  Values out;
  out.dark = r.colorScheme == 1u;
  out.prefersLight = r.colorScheme == 2u;
  out.highContrast = r.contrast == 1u;
  out.animations = r.animations.value_or(true);
  out.reduceTransparency = r.compositor == false;
  return out;
}

namespace {

constexpr const char* portal = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr std::string_view appearance = "org.freedesktop.appearance";
constexpr std::string_view desktopInterface = "org.gnome.desktop.interface";

using Reading = std::variant<std::monostate, std::uint32_t, bool>;

// A setting's value: the portal wraps it in one variant, older portals' Read in two.
Reading readValue(const SdBusLibrary& b, sd_bus_message* m) {
  int depth = 0;
  Reading out;
  for (;;) {
    char type = 0;
    const char* contents = nullptr;
    if (b.peekType(m, &type, &contents) <= 0) break;
    // Each variant is entered and counted, so a 1 wrapped twice gives depth 2, is read as 1, and
    // both containers are left again below.
    if (type == 'v') {
      if (b.enterContainer(m, 'v', contents) < 0) break;
      ++depth;
      continue;
    }
    if (type == 'u') {
      std::uint32_t value = 0;
      if (b.readBasic(m, 'u', &value) >= 0) out = value;
    } else if (type == 'i') {
      std::int32_t value = 0;
      // A negative number yields no reading, since the cast would turn -1 into 4294967295.
      if (b.readBasic(m, 'i', &value) >= 0 && value >= 0) out = static_cast<std::uint32_t>(value);
    } else if (type == 'b') {
      // sd-bus writes a D-Bus boolean into an int, so reading straight into a bool would overrun
      // it.
      int value = 0;
      if (b.readBasic(m, 'b', &value) >= 0) out = value != 0;
    }
    break;
  }
  while (depth-- > 0) b.exitContainer(m);
  return out;
}

// Takes one setting into the readings; false when it is none of ours.
bool take(DesktopAppearanceSettings::Readings& readings, std::string_view ns, std::string_view key, const Reading& value) {
  const auto* number = std::get_if<std::uint32_t>(&value);
  const auto* flag = std::get_if<bool>(&value);
  if (ns == appearance && key == "color-scheme") {
    // A value of another type clears the earlier reading instead of keeping it.
    readings.colorScheme = number ? std::optional<std::uint32_t>(*number) : std::nullopt;
  } else if (ns == appearance && key == "contrast") {
    readings.contrast = number ? std::optional<std::uint32_t>(*number) : std::nullopt;
  } else if (ns == desktopInterface && key == "enable-animations") {
    readings.animations = flag ? std::optional<bool>(*flag) : std::nullopt;
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Owns the bus connection, the signal slot, the stop pipe and the thread. Once the thread runs,
// the bus and the readings are its alone until it is joined.
struct DesktopAppearanceSettings::Watch {
  const SdBusLibrary& b;
  sd_bus* bus = nullptr;
  sd_bus_slot* slot = nullptr;
  Readings readings;
  std::function<void(const Values&)> deliver;
  int stop[2] = {-1, -1};
  std::thread thread;

  explicit Watch(const SdBusLibrary& library) : b(library) {}

  // The thread is woken and joined first, as it uses the pipe, the slot and the bus released after
  // it.
  ~Watch() {
    if (thread.joinable()) {
      const char wake = 1;
      [[maybe_unused]] const auto written = ::write(stop[1], &wake, 1);
      thread.join();
    }
    for (const int fd : stop) {
      if (fd >= 0) ::close(fd);
    }
    if (slot) b.slotUnref(slot);
    if (bus) {
      b.close(bus);
      b.unref(bus);
    }
  }

  // A failed call leaves the reading as it was, so a session without the portal simply gives empty
  // readings.
  void read(std::string_view ns, const char* key) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const std::string space(ns);
    if (b.callMethod(bus, portal, portalPath, settingsInterface, "Read", &error, &reply, "ss", space.c_str(), key) >= 0) {
      take(readings, ns, key, readValue(b, reply));
    }
    b.errorFree(&error);
    if (reply) b.messageUnref(reply);
  }

  static int changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& watch = *static_cast<Watch*>(userdata);
    const char* ns = nullptr;
    const char* key = nullptr;
    if (watch.b.readBasic(m, 's', &ns) < 0 || watch.b.readBasic(m, 's', &key) < 0) return 0;
    // Signals for other settings end here without a delivery.
    if (take(watch.readings, ns, key, readValue(watch.b, m))) watch.deliver(values(watch.readings));
    return 0;
  }

  // Runs the bus until it fails or the stop pipe is written.
  void run() {
    for (;;) {
      int processed = 0;
      // Drained until nothing is left, because messages already queued inside the library would
      // not make poll return.
      while ((processed = b.process(bus, nullptr)) > 0) {
      }
      if (processed < 0) return;
      int timeout = -1;
      std::uint64_t until = 0;
      if (b.getTimeout(bus, &until) >= 0 && until != UINT64_MAX) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t nowMicros = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
        // The library's deadline is an absolute monotonic time in microseconds, while poll wants
        // milliseconds from now. Rounding up avoids waking just too early: 1500 left becomes 2 ms.
        // The cap of one minute keeps the cast in range, and a deadline already past gives 0.
        timeout = until > nowMicros ? static_cast<int>(std::min<std::uint64_t>((until - nowMicros + 999) / 1000, 60'000)) : 0;
      }
      const int events = b.getEvents(bus);
      pollfd fds[2] = {{b.getFd(bus), static_cast<short>(events < 0 ? POLLIN : events), 0}, {stop[0], POLLIN, 0}};
      // An interrupted poll goes round again; the zeroed revents then do not look like a stop.
      if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
    }
  }
};

DesktopAppearanceSettings::DesktopAppearanceSettings(Executor main) {
  Readings readings;
  readings.compositor = Compositor::running();
  if (const SdBusLibrary* library = SdBusLibrary::shared()) {
    auto watch = std::make_unique<Watch>(*library);
    Watch& w = *watch;
    if (library->openUser(&w.bus) >= 0 && w.bus && library->setMethodCallTimeout(w.bus, busTimeoutMicroseconds) >= 0) {
      w.readings.compositor = readings.compositor;
      // Followed before the first reading, so that no change falls between the two.
      const bool following = library->matchSignal(w.bus, &w.slot, portal, portalPath, settingsInterface,
                                                  "SettingChanged", &Watch::changed, &w) >= 0;
      w.read(appearance, "color-scheme");
      w.read(appearance, "contrast");
      w.read(desktopInterface, "enable-animations");
      // Copied before the thread starts, since afterwards it may change them.
      readings = w.readings;
      // Without the signal match or the pipe no thread starts, and the watch is destroyed at the
      // end of the block; the values read once still apply.
      if (following && ::pipe2(w.stop, O_CLOEXEC) == 0) {
        w.deliver = updater(std::move(main));
        w.thread = std::thread([&w] { w.run(); });
        // Moving the pointer leaves the Watch at its address, so the references held by the signal
        // handler and the thread stay valid.
        watch_ = std::move(watch);
      }
    }
  }
  update(values(readings));
}

DesktopAppearanceSettings::~DesktopAppearanceSettings() = default;

}  // namespace velmo
