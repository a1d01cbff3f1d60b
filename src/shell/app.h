// The application shell: builder, facilities, setup step, window-event and run-event handlers, the
// event loop on the main thread, the state store and run-on-main-thread. Platform-neutral: a
// backend (shell/backend.h) supplies the windows and the loop.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/config.h"
#include "shell/menu.h"
#include "shell/state_store.h"
#include "shell/window.h"

namespace tidewell::shell {

class Backend;
struct AppCore;

enum class RunEvent {
  Ready,  // the loop is running; the setup step has just run
  Exit,   // the loop has ended; the process is about to end
  // The user activated the already running application. Desktops without a dock never raise it;
  // a second launch reaches the running instance through the single-instance guard instead.
  Reopen,
};

// A handle to the running application; cheap to copy and usable from any thread.
class AppHandle {
 public:
  const Config& config() const;
  StateStore& state() const;
  // The window with this label, or null. Any thread.
  std::shared_ptr<Window> get_window(std::string_view label) const;
  // Creates a window and its web view. Main thread only.
  std::expected<std::shared_ptr<Window>, std::string> create_window(
      WindowDescription description) const;
  // Runs the task later on the main thread. Any thread; a task posted after the loop ended is
  // dropped.
  void run_on_main_thread(std::function<void()> task) const;
  bool on_main_thread() const;
  // Ends the event loop with this status; the Exit run event follows. Any thread.
  void exit(int status = 0) const;
  // Installs the application-wide menu, replacing the platform's default, and the handler its own
  // items call (on the main thread, with the item's identifier). Once, on the main thread, before
  // the windows that are to carry it are created.
  std::expected<void, std::string> set_menu(
      Menu menu, std::function<void(const AppHandle&, const std::string& id)> on_item) const;

 private:
  friend class App;
  friend class Builder;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  std::shared_ptr<AppCore> core_;
};

// A registered facility sees the application before the setup step and every window and run event
// before the application's own handlers.
class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::string_view name() const = 0;
  virtual void on_setup(const AppHandle&) {}
  virtual void on_window_created(Window&) {}
  virtual void on_window_event(Window&, const WindowEvent&) {}
  virtual void on_run_event(const AppHandle&, RunEvent) {}
};

using SetupStep = std::function<std::expected<void, std::string>(const AppHandle&)>;
using WindowEventHandler = std::function<void(Window&, const WindowEvent&)>;
using RunEventHandler = std::function<void(const AppHandle&, RunEvent)>;

class App {
 public:
  AppHandle handle() const { return AppHandle(core_); }
  // Hands the calling (main) thread to the event loop until the application exits; returns the
  // exit status. A failing setup step prints a diagnostic and ends the loop with status 101.
  int run(RunEventHandler on_run_event);

 private:
  friend class Builder;
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  std::shared_ptr<AppCore> core_;
};

class Builder {
 public:
  explicit Builder(std::unique_ptr<Backend> backend);
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // Facilities see events in registration order.
  Builder& facility(std::unique_ptr<Facility> facility);
  Builder& setup(SetupStep step);
  Builder& on_window_event(WindowEventHandler handler);
  // Initialises the platform with the configuration record; fails when it cannot (no display).
  std::expected<App, std::string> build(Config config);

 private:
  std::unique_ptr<Backend> backend_;
  std::vector<std::unique_ptr<Facility>> facilities_;
  SetupStep setup_;
  WindowEventHandler window_event_;
};

}  // namespace tidewell::shell
