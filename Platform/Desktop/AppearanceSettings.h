#pragma once
// The desktop's appearance as the tray app's views follow it: dark or light, standard or high
// contrast, whether motion is wanted, and whether transparency is to be reduced (no
// compositor draws translucent windows). Observers hear of each change on the main thread;
// a change to the values they already have notifies nobody.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velmo {

class AppearanceSettings {
 public:
  struct Values {
    bool dark = false;
    bool highContrast = false;
    bool animations = true;
    bool reduceTransparency = false;
    // The desktop asked for light (not merely "no preference"): the tray's own glyph turns
    // dark, to stand on a light panel.
    bool prefersLight = false;

    bool operator==(const Values&) const = default;
  };
  using Task = std::function<void()>;
  using Executor = std::function<void(Task)>;

  virtual ~AppearanceSettings();

  // Main thread only, as are observe and stopObserving.
  const Values& current() const noexcept;
  std::size_t observe(std::function<void()> onChange);
  void stopObserving(std::size_t id);

 protected:
  AppearanceSettings();
  // Main thread: takes the values and tells the observers when they differ.
  void update(const Values& values);
  // A setter that may be called from any thread: it hands the values to `main`, and does
  // nothing once these settings are gone.
  std::function<void(const Values&)> updater(Executor main) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Values set by hand, for tests and previews.
class FixedAppearanceSettings final : public AppearanceSettings {
 public:
  explicit FixedAppearanceSettings(const Values& values = {}) { set(values); }
  void set(const Values& values) { update(values); }
};

// The desktop portal's settings over the session bus: org.freedesktop.appearance's
// color-scheme (1 is dark, 2 light) and contrast (1 is high), and org.gnome.desktop.interface's
// enable-animations, read at once and followed through the portal's SettingChanged signal on a
// thread of its own; transparency is reduced when the X display has no compositor. Without a
// session bus or a portal: light, standard contrast, motion on.
class DesktopAppearanceSettings final : public AppearanceSettings {
 public:
  // `main` runs a task on the main thread; changes reach the observers through it.
  explicit DesktopAppearanceSettings(Executor main);
  ~DesktopAppearanceSettings() override;

  // What the portal's readings mean; an absent reading keeps the default.
  struct Readings {
    std::optional<std::uint32_t> colorScheme;
    std::optional<std::uint32_t> contrast;
    std::optional<bool> animations;
    std::optional<bool> compositor;
  };
  static Values values(const Readings& readings) noexcept;

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

}  // namespace velmo
