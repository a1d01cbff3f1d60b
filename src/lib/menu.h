// The application menu and the View commands of our own: Reload, Reload Everything and the zoom
// ladder.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/menu.h"

namespace tidewell {

// The page-zoom factors the zoom commands move between, in ascending order.
inline constexpr std::array<double, 11> ZOOM_STEPS = {0.5, 0.67, 0.75, 0.8,  0.9, 1.0,
                                                      1.1, 1.25, 1.5,  1.75, 2.0};
// Tolerance when comparing the current factor with a step.
inline constexpr double ZOOM_EPSILON = 0.001;
// Actual Size, and the factor at every start.
inline constexpr double DEFAULT_ZOOM = 1.0;

// How long Reload waits for the page's answer before it reloads without asking.
inline constexpr std::chrono::seconds RELOAD_ANSWER_TIMEOUT{1};
// Evaluated in the main frame by Reload: a page that cancels "tidewell:reload" keeps itself.
inline constexpr std::string_view RELOAD_SCRIPT =
    "if (window.dispatchEvent(new Event('tidewell:reload', { cancelable: true }))) { "
    "window.location.reload(); }";

enum class ZoomCommand { ActualSize, ZoomIn, ZoomOut };

// The factor after `command` from `current`: 1.0 for Actual Size, else the next step up or down,
// or `current` itself at either end of the ladder.
double next_zoom(double current, ZoomCommand command);

// One of our own View commands: the menu item and what choosing it does to the main window.
struct ViewCommand {
  std::string_view id;
  std::string_view title;
  std::string_view shortcut;
  bool starts_group;     // a separator goes before it
  shell::ItemRole role;  // the platform's other ways to this command
  void (*run)(const shell::AppHandle& app, shell::Window& main_window);
};

extern const std::array<ViewCommand, 5> VIEW_COMMANDS;

// The menu bar: the application submenu, Edit, View (our commands and full screen) and Window.
std::expected<shell::Menu, std::string> build_app_menu(const shell::AppHandle& app);

// Runs the View command with this identifier on the main window; an unknown identifier, or no
// main window, does nothing. Main thread.
void handle_menu_event(const shell::AppHandle& app, std::string_view id);

// Setup step 3: builds the menu, installs it and registers handle_menu_event.
std::expected<void, std::string> install_app_menu(const shell::AppHandle& app);

}  // namespace tidewell
