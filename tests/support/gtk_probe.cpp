/*
 * Looks up widgets of the running application and acts on them, through GTK calls or through real
 * input sent by xdotool. The functions that take an AppHandle do their GTK work inside on_main(),
 * and find windows and widgets again on each call instead of keeping pointers between calls. The
 * ones that take or return bare GTK pointers call GTK directly and so belong on the main thread.
 * xdotool runs outside on_main(), which leaves the main loop free to handle the input. The private
 * display changes DISPLAY, so it has to be made before GTK connects to a screen.
 */
#include "gtk_probe.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

#include <gdk/gdk.h>

#include "app_driver.h"
#include "desktop_stand_ins.h"

namespace tidewell::testing {
namespace {

// Depth-first over the widget tree, into the submenus of menu items.
GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  // The root is tested before its descendants, so a search can return the very widget it started
  // from.
  if (match(root)) return root;
  if (GTK_IS_MENU_ITEM(root)) {
    // A submenu is attached to its item and is not among the container's children, so the walk
    // below would miss it.
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(root))) {
      if (GtkWidget* found = find_widget(submenu, match)) return found;
    }
  }
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) {
    found = find_widget(GTK_WIDGET(c->data), match);
  }
  // Only the list belongs to the caller; the widgets in it stay owned by their container.
  g_list_free(children);
  return found;
}

}  // namespace

// The title must match exactly and the first match wins. An untitled window has a null title,
// which is checked before the comparison.
GtkWindow* find_toplevel(std::string_view title) {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* w = windows; w && !found; w = w->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
    if (t && title == t) found = GTK_WINDOW(w->data);
  }
  g_list_free(windows);
  return found;
}

// Turns "_File" into "File". Every underscore goes, so "a__b" becomes "ab", and a null label
// counts as empty.
std::string without_mnemonic(const char* label) {
  std::string plain = label ? label : "";
  std::erase(plain, '_');
  return plain;
}

GtkMenuItem* find_menu_item(GtkWindow* window, std::string_view label) {
  GtkWidget* item = find_widget(GTK_WIDGET(window), [&](GtkWidget* w) {
    return GTK_IS_MENU_ITEM(w) &&
           without_mnemonic(gtk_menu_item_get_label(GTK_MENU_ITEM(w))) == label;
  });
  return item ? GTK_MENU_ITEM(item) : nullptr;
}

WebKitWebView* find_web_view(GtkWindow* window) {
  GtkWidget* view =
      find_widget(GTK_WIDGET(window), [](GtkWidget* w) { return WEBKIT_IS_WEB_VIEW(w); });
  return view ? WEBKIT_WEB_VIEW(view) : nullptr;
}

// Subclasses of `type` match too, and `root` itself is returned when it is of that type.
GtkWidget* find_descendant(GtkWidget* root, GType type) {
  return find_widget(root, [type](GtkWidget* w) { return G_TYPE_CHECK_INSTANCE_TYPE(w, type); });
}

// Activates the item without opening its menu, so this works on closed menus as well. False means
// that the window or the item was not found.
bool choose_menu_item(const shell::AppHandle& app, std::string_view title,
                      const std::string& label) {
  return on_main(app, [wanted = std::string(title), label] {
    GtkWindow* window = find_toplevel(wanted);
    GtkMenuItem* item = window ? find_menu_item(window, label) : nullptr;
    if (item) gtk_menu_item_activate(item);
    return item != nullptr;
  });
}

// Returns the last zoom level seen, not whether it matched, so a failed comparison in the test
// shows the real value. A missing window or view reads as 0.
double web_view_zoom(const shell::AppHandle& app, std::string_view title, double expected) {
  double zoom = 0;
  wait_until([&] {
    zoom = on_main(app, [wanted = std::string(title)] {
      GtkWindow* window = find_toplevel(wanted);
      WebKitWebView* view = window ? find_web_view(window) : nullptr;
      return view ? webkit_web_view_get_zoom_level(view) : 0.0;
    });
    // The levels are floating-point numbers, so a tiny difference counts as equal.
    return std::abs(zoom - expected) < 1e-9;
  });
  return zoom;
}

bool press_keys_in_web_view(const shell::AppHandle& app, std::string_view title,
                            const std::string& keys) {
  std::string wanted(title);
  // Asks for activation and focus, then reports whether both hold. The window manager grants
  // activation later, so a first pass may well return false, and wait_until repeats it until the
  // window is active and the view focused.
  auto focus = [&] {
    return on_main(app, [wanted] {
      GtkWindow* window = find_toplevel(wanted);
      WebKitWebView* view = window ? find_web_view(window) : nullptr;
      if (!view) return false;
      if (!gtk_window_is_active(window)) gtk_window_present(window);
      gtk_widget_grab_focus(GTK_WIDGET(view));
      return gtk_window_is_active(window) && gtk_widget_has_focus(GTK_WIDGET(view));
    });
  };
  if (!wait_until(focus)) return false;
  const char* argv[] = {"xdotool", "key", "--clearmodifiers", keys.c_str(), nullptr};
  int status = -1;
  // g_spawn_sync only tells that xdotool could be run; the wait status tells whether it succeeded.
  return g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                      nullptr, nullptr, nullptr, &status, nullptr) &&
         g_spawn_check_wait_status(status, nullptr);
}

namespace {

// Starts xdotool without a shell, so each argument arrives exactly as given. argv borrows the
// strings of `args` and must end with a null pointer.
bool run_xdotool(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"xdotool"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  int status = -1;
  return g_spawn_sync(nullptr, const_cast<char**>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH,
                      nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
         g_spawn_check_wait_status(status, nullptr);
}

}  // namespace

bool xdotool_in_window(const shell::AppHandle& app, std::string_view title,
                       const std::vector<std::string>& args) {
  std::string wanted(title);
  // Key input from xdotool goes to whichever window has the focus, so nothing is sent until the
  // wanted window is active.
  bool active = wait_until([&] {
    return on_main(app, [wanted] {
      GtkWindow* window = find_toplevel(wanted);
      if (!window) return false;
      if (!gtk_window_is_active(window)) gtk_window_present(window);
      // The cast gives both returns of the lambda the type bool; gboolean is an int, and the
      // return type could not be deduced.
      return bool(gtk_window_is_active(window));
    });
  });
  return active && run_xdotool(args);
}

bool xdotool_at_web_view(const shell::AppHandle& app, std::string_view title, int x, int y,
                         const std::vector<std::string>& args) {
  std::string wanted(title);
  auto origin = on_main(app, [wanted] {
    std::optional<std::pair<int, int>> at;
    GtkWindow* window = find_toplevel(wanted);
    WebKitWebView* view = window ? find_web_view(window) : nullptr;
    // Null until the window is realized, in which case there is no screen position and the
    // function returns false.
    GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    int wx = 0, wy = 0, rx = 0, ry = 0;
    if (view && gdk &&
        gtk_widget_translate_coordinates(GTK_WIDGET(view), GTK_WIDGET(window), 0, 0, &wx, &wy)) {
      // Screen position = window origin + view offset inside the window + (x, y). With the origin
      // at (100, 50), the view at (0, 30) and a target of (10, 5), the pointer goes to (110, 85).
      gdk_window_get_origin(gdk, &rx, &ry);
      at.emplace(rx + wx, ry + wy);
    }
    return at;
  });
  if (!origin) return false;
  // xdotool's --sync waits for the pointer to move, and waits long when it is already there: a
  // step beside the target first makes sure it moves.
  const std::string at_x = std::to_string(origin->first + x),
                    at_y = std::to_string(origin->second + y);
  // For a target of (110, 85) the pointer goes to (111, 85) first, then to (110, 85) with --sync.
  // The caller's arguments follow in the same command, so they run with the pointer in place.
  std::vector<std::string> all{
      "mousemove", std::to_string(origin->first + x + 1), at_y, "mousemove", "--sync", at_x, at_y};
  all.insert(all.end(), args.begin(), args.end());
  return run_xdotool(all);
}

// Aims at the middle of the control. A 40 by 20 control at (200, 10) in a window whose origin is
// (100, 50) is clicked at (320, 70).
bool click_control(const shell::AppHandle& app, std::string_view title,
                   const std::string& tooltip) {
  auto place =
      on_main(app, [wanted = std::string(title), tooltip]() -> std::optional<std::pair<int, int>> {
        GtkWindow* window = find_toplevel(wanted);
        GtkWidget* control = window ? find_widget(GTK_WIDGET(window),
                                                  [&](GtkWidget* w) {
                                                    gchar* text = gtk_widget_get_tooltip_text(w);
                                                    // Requiring a drawable widget skips a hidden one
                                                    // that carries the same tooltip. The text is a fresh
                                                    // copy for each widget visited and is freed whether
                                                    // or not it matches.
                                                    bool match = text && tooltip == text &&
                                                                 gtk_widget_is_drawable(w);
                                                    g_free(text);
                                                    return match;
                                                  })
                                    : nullptr;
        if (!control) return std::nullopt;
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
        int cx = 0, cy = 0;
        gtk_widget_translate_coordinates(control, GTK_WIDGET(window),
                                         gtk_widget_get_allocated_width(control) / 2,
                                         gtk_widget_get_allocated_height(control) / 2, &cx, &cy);
        return std::pair{x + cx, y + cy};
      });
  return place && click_at(place->first, place->second);
}

// `title` names the parent window, not the dialog. The type is compared by its exact name, so
// subclasses do not match.
GtkWidget* find_print_dialog(std::string_view title) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w && !found; w = w->next) {
    if (std::string_view(G_OBJECT_TYPE_NAME(w->data)) == "GtkPrintUnixDialog" &&
        gtk_widget_get_visible(GTK_WIDGET(w->data)) &&
        gtk_window_get_transient_for(GTK_WINDOW(w->data)) == find_toplevel(title)) {
      found = GTK_WIDGET(w->data);
    }
  }
  g_list_free(windows);
  return found;
}

// Open menus live in toplevel windows of their own, so all visible toplevels are searched.
// find_widget also enters closed submenus, hence the mapped check, and the parent check leaves out
// the entries of a menu bar.
GtkMenuItem* find_popup_menu_item(std::string_view label) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w && !found; w = w->next) {
    if (!gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    found = find_widget(GTK_WIDGET(w->data), [&](GtkWidget* widget) {
      return GTK_IS_MENU_ITEM(widget) && !GTK_IS_MENU_BAR(gtk_widget_get_parent(widget)) &&
             gtk_widget_get_mapped(widget) &&
             without_mnemonic(gtk_menu_item_get_label(GTK_MENU_ITEM(widget))) == label;
    });
  }
  g_list_free(windows);
  return found ? GTK_MENU_ITEM(found) : nullptr;
}

PrivateDisplay::PrivateDisplay(const std::string& screen) {
  if (const char* display = std::getenv("DISPLAY")) previous_ = display;
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
  std::string fd = std::to_string(ready[1]);
  // If the fork fails, the parent still closes its write end, reads nothing and reaches the throw
  // below.
  server_ = ::fork();
  // The child only closes, execs or exits. _exit skips the parent's exit handlers, which must not
  // run a second time in the copy.
  if (server_ == 0) {
    ::close(ready[0]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
             screen.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  // The server writes its display number once it accepts clients.
  std::string number;
  // The write end is closed by now, so a server that dies or cannot be executed gives end of file
  // and an empty number instead of a hang. A number of 99 makes DISPLAY ":99".
  char c;
  while (::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(ready[0]);
  if (server_ < 0 || number.empty()) throw std::runtime_error("Xvfb did not start");
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
}

// Needs the DISPLAY set by the constructor, which openbox and xprop inherit. DO_NOT_REAP_CHILD
// leaves the process to this object, so the destructor can wait for it.
void PrivateDisplay::start_window_manager() {
  const char* argv[] = {"openbox", "--sm-disable", nullptr};
  GPid pid = -1;
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                 G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, &pid, nullptr)) {
    throw std::runtime_error("openbox did not start");
  }
  // Stored before the wait, so the destructor still stops openbox if the check below throws.
  window_manager_ = pid;
  // A window manager announces itself with a check window on the root window.
  bool managing = wait_until([] {
    const char* argv[] = {"xprop", "-root", "_NET_SUPPORTING_WM_CHECK", nullptr};
    gchar* out = nullptr;
    // The output decides, not the exit status: "window id" is there once the property names a
    // window.
    bool found = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                              GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                              nullptr, nullptr, &out, nullptr, nullptr, nullptr) &&
                 out && std::string_view(out).find("window id") != std::string_view::npos;
    g_free(out);
    return found;
  });
  if (!managing) throw std::runtime_error("openbox does not manage the screen");
}

// The window manager is a client of the server, so it is stopped and reaped first, while its
// display still exists.
PrivateDisplay::~PrivateDisplay() {
  if (window_manager_ > 0) {
    ::kill(window_manager_, SIGTERM);
    ::waitpid(window_manager_, nullptr, 0);
  }
  if (server_ > 0) {
    ::kill(server_, SIGTERM);
    ::waitpid(server_, nullptr, 0);
  }
  if (!previous_.empty()) ::setenv("DISPLAY", previous_.c_str(), 1);
}

}  // namespace tidewell::testing
