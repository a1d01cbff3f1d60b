/*
 * Ties a platform backend to the application's facilities and handlers through one shared AppCore.
 * Builder collects the parts and build() moves them into the core; App::run() adds the run-event
 * handler and enters the backend's loop; AppHandle copies share the same core. Events go to the
 * facilities in registration order and then to the application's handler. The window map has a
 * mutex because lookups come from any thread, while creating windows and installing the menu are
 * refused off the main thread.
 */
#include "shell/app.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "shell/backend.h"

namespace tidewell::shell {

// The facilities and handlers are set before the loop starts and not replaced afterwards, so they
// are read without a lock. Members are destroyed in reverse order: windows still in the map are
// let go before the backend.
struct AppCore {
  Config config;
  std::unique_ptr<Backend> backend;
  StateStore state;
  std::vector<std::unique_ptr<Facility>> facilities;
  SetupStep setup;
  WindowEventHandler window_event;
  RunEventHandler run_event;

  bool menu_installed = false;  // main thread only

  mutable std::mutex windows_mutex;
  // std::less<> lets find() take a string_view without building a std::string.
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;
};

namespace {

void dispatch_run_event(const std::shared_ptr<AppCore>& core, const AppHandle& app,
                        RunEvent event) {
  for (auto& f : core->facilities) f->on_run_event(app, event);
  if (core->run_event) core->run_event(app, event);
}

}  // namespace

const Config& AppHandle::config() const {
  return core_->config;
}
StateStore& AppHandle::state() const {
  return core_->state;
}

// The pointer is copied under the lock, so the caller's window stays alive even if its entry is
// erased right afterwards.
std::shared_ptr<Window> AppHandle::get_window(std::string_view label) const {
  std::lock_guard lock(core_->windows_mutex);
  auto it = core_->windows.find(label);
  return it == core_->windows.end() ? nullptr : it->second;
}

std::expected<std::shared_ptr<Window>, std::string> AppHandle::create_window(
    WindowDescription description) const {
  if (!on_main_thread()) return std::unexpected("windows are created on the main thread");
  // This check and the emplace below lock separately; no other thread can insert in between,
  // because creation is confined to the main thread.
  if (get_window(description.entry.label)) {
    return std::unexpected("a window labelled \"" + description.entry.label + "\" already exists");
  }
  // The sink holds the core weakly: the core owns the backend, which owns the windows.
  std::weak_ptr<AppCore> weak = core_;
  auto sink = [weak](Window& window, const WindowEvent& event) {
    auto core = weak.lock();
    if (!core) return;
    for (auto& f : core->facilities) f->on_window_event(window, event);
    if (core->window_event) core->window_event(window, event);
    // Erased last, so the handlers above can still look the window up. The lock covers the erase
    // alone, since a handler calling get_window() would deadlock on this mutex. The erase may drop
    // the last reference, so the window is not used after it.
    if (event.kind == WindowEventKind::Destroyed) {
      std::lock_guard lock(core->windows_mutex);
      core->windows.erase(window.label());
    }
  };
  auto window = core_->backend->create_window(description, std::move(sink));
  if (!window) return window;
  {
    std::lock_guard lock(core_->windows_mutex);
    core_->windows.emplace((*window)->label(), *window);
  }
  // Called after the window is registered and the lock released, so a facility can already find it
  // by label.
  for (auto& f : core_->facilities) f->on_window_created(**window);
  return window;
}

void AppHandle::run_on_main_thread(std::function<void()> task) const {
  core_->backend->post(std::move(task));
}

bool AppHandle::on_main_thread() const {
  return core_->backend->on_main_thread();
}

void AppHandle::exit(int status) const {
  core_->backend->quit(status);
}

std::expected<void, std::string> AppHandle::set_menu(
    Menu menu, std::function<void(const AppHandle&, const std::string& id)> on_item) const {
  if (!on_main_thread()) return std::unexpected("the menu is installed on the main thread");
  if (core_->menu_installed) return std::unexpected("the menu is already installed");
  // Held weakly for the same reason as the window-event sink.
  std::weak_ptr<AppCore> weak = core_;
  auto result =
      core_->backend->set_menu(menu, [weak, on_item = std::move(on_item)](const std::string& id) {
        if (auto core = weak.lock(); core && on_item) on_item(AppHandle(core), id);
      });
  // Set only on success, so a failed installation can be tried again.
  if (result) core_->menu_installed = true;
  return result;
}

int App::run(RunEventHandler on_run_event) {
  core_->run_event = std::move(on_run_event);
  AppHandle app(core_);
  bool setup_failed = false;
  // The callback captures this frame by reference, so the backend has to call it before run()
  // returns.
  int status = core_->backend->run([&] {
    for (auto& f : core_->facilities) f->on_setup(app);
    if (core_->setup) {
      if (auto result = core_->setup(app); !result) {
        std::fprintf(stderr, "tidewell: setup failed: %s\n", result.error().c_str());
        setup_failed = true;
        // A failed setup step skips Ready here and Exit below; facilities have then seen on_setup
        // but no run event.
        core_->backend->quit(101);
        return;
      }
    }
    dispatch_run_event(core_, app, RunEvent::Ready);
  });
  if (!setup_failed) dispatch_run_event(core_, app, RunEvent::Exit);
  // Windows are GTK objects: release them here, on the main thread, rather than wherever the last
  // handle happens to be dropped.
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;
  {
    std::lock_guard lock(core_->windows_mutex);
    // Swapped out under the lock and destroyed outside it: if releasing a window raises Destroyed,
    // the sink locks the same mutex.
    windows.swap(core_->windows);
  }
  windows.clear();
  return status;
}

Builder::Builder(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}
// Defaulted here and not in the header, where Backend is only declared: unique_ptr needs the
// complete type to delete it.
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::facility(std::unique_ptr<Facility> facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

// A second call replaces the earlier step, as on_window_event() does with its handler; facility()
// accumulates.
Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_event_ = std::move(handler);
  return *this;
}

std::expected<App, std::string> Builder::build(Config config) {
  // build() moves the backend out, so a second call on the same builder ends here. If init()
  // fails, the builder still holds all its parts.
  if (!backend_) return std::unexpected("no platform backend");
  if (auto r = backend_->init(config); !r) return std::unexpected(r.error());
  auto core = std::make_shared<AppCore>();
  core->config = std::move(config);
  core->backend = std::move(backend_);
  core->facilities = std::move(facilities_);
  core->setup = std::move(setup_);
  core->window_event = std::move(window_event_);
  return App(std::move(core));
}

}  // namespace tidewell::shell
