// A private Wayland desktop for tests of what only a real compositor decides (who gets the
// keyboard focus, where windows go): headless mutter, GNOME's compositor, with no X server at all,
// on a D-Bus session of its own, and a virtual keyboard held for the whole test through mutter's
// remote-desktop interface. A headless seat has no keyboard otherwise, and GTK counts a window as
// focused only once the compositor gives it the keyboard.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "desktop_stand_ins.h"
#include "shell/gtk/gobject_ptr.h"

namespace tidewell::testing {

// Starts a D-Bus daemon and mutter (one 1920 x 1080 virtual monitor, no Xwayland) in a runtime
// folder of its own, and points this process there: XDG_RUNTIME_DIR, WAYLAND_DISPLAY,
// DBUS_SESSION_BUS_ADDRESS, GDK_BACKEND=wayland, and no DISPLAY. Everything is undone and stopped
// when it goes. Create it before GTK opens its display.
class MutterDisplay {
 public:
  MutterDisplay();
  ~MutterDisplay();
  MutterDisplay(const MutterDisplay&) = delete;
  MutterDisplay& operator=(const MutterDisplay&) = delete;

  // Presses and releases a key (an X keysym, such as 0x74 for "t") on the virtual keyboard; it
  // goes to the window that has the keyboard focus. Any thread.
  bool press_key(unsigned keysym, bool pressed);
  bool type_key(unsigned keysym) { return press_key(keysym, true) && press_key(keysym, false); }

  const std::string& runtime_dir() const { return runtime_dir_; }

 private:
  void start_bus();
  void start_mutter();
  void hold_keyboard();
  void clean_up();

  std::string runtime_dir_;
  std::optional<PrivateSessionBus> session_bus_;
  pid_t mutter_ = -1;
  shell::gtk::GObjectPtr<GDBusConnection> bus_;
  std::string remote_desktop_;  // the unique bus name of our mutter
  std::string session_;         // object path of the remote-desktop session
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

// The gtest environment form of MutterDisplay:
//   ::testing::AddGlobalTestEnvironment(new MutterDesktop);
class MutterDesktop : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  // The display of the environment that is set up.
  static MutterDisplay& display();

 private:
  std::optional<MutterDisplay> display_;
  static inline MutterDisplay* instance_ = nullptr;
};

// Another application's window on the Wayland desktop: a maximised window of a program of its own
// (tidewell_test_token_window) that covers everything below it when it appears, and that mints an
// activation token through its display's launch context for each key typed into it, as a launcher
// does when it starts a program.
class TokenWindow {
 public:
  explicit TokenWindow(const std::string& program);
  ~TokenWindow();
  TokenWindow(const TokenWindow&) = delete;
  TokenWindow& operator=(const TokenWindow&) = delete;

  // Waits until the window has the keyboard focus (or has lost it).
  bool wait_until_active(bool active, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Types a key into the window through `display` and returns the token it minted, or "" when it
  // minted none in time.
  std::string mint_token(MutterDisplay& display);

 private:
  void read_lines(int fd);

  pid_t pid_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool active_ = false;
  std::vector<std::string> tokens_;
  std::jthread reader_;  // last: it goes first, while what it fills is still there
};

}  // namespace tidewell::testing
