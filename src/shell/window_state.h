// The window-state facility: remembers each window's size, place, maximised, full-screen and
// decoration state while the application runs, writes them to the per-user configuration folder
// when it exits, and puts a window back where it was. Visibility is never saved or restored:
// showing a window stays the application's job.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/window.h"
#include "shell/window_state_file.h"

namespace tidewell::shell {

// True when a corner of `area` lies on one of the monitors; a monitor covers its left and top
// edges, not its right and bottom ones.
bool any_corner_on_a_monitor(const PhysicalRect& area, std::span<const PhysicalRect> monitors);

// The records, their lock, and the operations on them. Kept in the application's state store so
// that the setup step can restore a window. Main thread only.
class WindowStates {
 public:
  // `path` is where the states are loaded from now and saved to at exit; none keeps them in
  // memory only.
  WindowStates(std::optional<std::filesystem::path> path, std::vector<std::string> restored_later);

  // Puts the window back as saved. Without a saved state (or only the default one) records the
  // window as it is now instead.
  void restore(Window& window);
  // Window hooks.
  void window_created(Window& window);
  void window_event(Window& window, const WindowEvent& event);
  // Brings the records of open windows up to date and writes all of them to the file.
  std::expected<void, std::string> save(const AppHandle& app);

  std::optional<SavedWindowState> record(std::string_view label) const;

 private:
  void geometry_changed(Window& window);
  static void update_from(SavedWindowState& record, Window& window);

  std::optional<std::filesystem::path> path_;
  std::vector<std::string> restored_later_;  // labels the application restores itself
  mutable std::mutex map_mutex_;
  WindowStateMap states_;
  // The restoring lock: set while a restore runs, and move and resize events that find it set are
  // not recorded, so what a restore does is never taken for the user's doing. Everything here runs
  // on the main thread, where a handler called from inside a restore would try a mutex its own
  // thread holds; hence a flag.
  bool restoring_ = false;
};

class WindowStateFacility final : public Facility {
 public:
  // Loads the saved states from `path` (window_state_path) at once; none keeps them in memory
  // only. Windows whose label is in `restored_later` are not restored when they are created.
  WindowStateFacility(std::optional<std::filesystem::path> path,
                      std::vector<std::string> restored_later);

  std::string_view name() const override { return "window-state"; }
  void on_setup(const AppHandle& app) override;
  void on_window_created(Window& window) override;
  void on_window_event(Window& window, const WindowEvent& event) override;
  void on_run_event(const AppHandle& app, RunEvent event) override;

 private:
  std::shared_ptr<WindowStates> states_;
};

// Restores the window's saved state; fails when the window-state facility is not registered.
std::expected<void, std::string> restore_window_state(const AppHandle& app, Window& window);

}  // namespace tidewell::shell
