// Reaches into a running application's GTK windows the way a user would: menu items by their
// labels, keys through the X server.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app.h"

namespace tidewell::testing {

// Runs `f` on the main thread and waits for its result.
template <class F>
auto on_main(const shell::AppHandle& app, F f) -> decltype(f()) {
  using R = decltype(f());
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  app.run_on_main_thread([promise, f = std::move(f)]() mutable {
    if constexpr (std::is_void_v<R>) {
      f();
      promise->set_value();
    } else {
      promise->set_value(f());
    }
  });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    throw std::runtime_error("the main thread did not answer");
  }
  return future.get();
}

// Main thread: the toplevel window with this title, or null.
GtkWindow* find_toplevel(std::string_view title);
// Main thread: the menu item with this label (mnemonic underscores ignored) anywhere in the
// window's menus, or null.
GtkMenuItem* find_menu_item(GtkWindow* window, std::string_view label);
// Main thread: the window's web view, or null.
WebKitWebView* find_web_view(GtkWindow* window);
// Main thread: the first widget of this type in the tree under `root` (itself included), or null.
GtkWidget* find_descendant(GtkWidget* root, GType type);

// Activates the menu item with this label in the window titled `title`, as a click does; false
// when there is none. Any thread but the main one.
bool choose_menu_item(const shell::AppHandle& app, std::string_view title,
                      const std::string& label);

// The zoom level of the web view of the window titled `title` once it has reached `expected`, or
// as it stands after a while. Any thread but the main one.
double web_view_zoom(const shell::AppHandle& app, std::string_view title, double expected);

// Gives the keyboard focus to the web view of the window titled `title`, then presses the keys
// (xdotool's names, such as "ctrl+shift+r") through the X server's test extension, as a keyboard
// does. Any thread but the main one; false when the focus could not be had or the keys not sent.
bool press_keys_in_web_view(const shell::AppHandle& app, std::string_view title,
                            const std::string& keys);

// Runs xdotool with `args` once the window titled `title` is the active one, without moving the
// keyboard focus inside it (keys typed this way reach whatever widget has it). Any thread but the
// main one; false when the window did not become active or xdotool failed.
bool xdotool_in_window(const shell::AppHandle& app, std::string_view title,
                       const std::vector<std::string>& args);

// Moves the pointer to (x, y), in logical pixels from the top-left corner of the web view of the
// window titled `title`, then runs xdotool with `args` there ("click", "3"; "keydown", "ctrl",
// "click", "4", "keyup", "ctrl"). Any thread but the main one.
bool xdotool_at_web_view(const shell::AppHandle& app, std::string_view title, int x, int y,
                         const std::vector<std::string>& args);

// Clicks, as a pointer does, the shown control of the window titled `title` whose tooltip is
// `tooltip` (the find bar's "Next Match"). Any thread but the main one; false when there is none.
bool click_control(const shell::AppHandle& app, std::string_view title, const std::string& tooltip);

// Main thread: the print dialog shown over the window titled `title`, or null.
GtkWidget* find_print_dialog(std::string_view title);

// Main thread: the menu item with this label (mnemonic underscores ignored) in a context menu that
// is shown now, or null.
GtkMenuItem* find_popup_menu_item(std::string_view label);

// An X server of the test's own for the life of this object (DISPLAY points at it), so that the
// keyboard focus and typed keys never meet the windows of tests running beside it. Create it
// before the application starts. `screen` is Xvfb's screen geometry.
class PrivateDisplay {
 public:
  explicit PrivateDisplay(const std::string& screen = "1600x1000x24");
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // Runs openbox on this display, for tests of maximising, minimising and full screen, which
  // only a window manager carries out; returns once it manages the screen.
  void start_window_manager();

 private:
  pid_t server_ = -1;
  pid_t window_manager_ = -1;
  std::string previous_;
};

}  // namespace tidewell::testing
