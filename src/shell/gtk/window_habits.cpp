/*
 * Routes a window's key presses, and its web view's mouse buttons, wheel and context menu, to the
 * code that acts on them. add_window_habits makes one Habits record, ties its life to the window
 * and hands its address to the signal handlers as their data. Handlers that stand for a menu
 * command go through run_role, which finds the item by its role and passes its id to the menu's
 * handler. Returning TRUE ends an event there; FALSE passes it on.
 */
#include "shell/gtk/window_habits.h"

#include "shell/gtk/context_menu.h"
#include "shell/gtk/find_bar.h"
#include "shell/gtk/full_screen.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/history_navigation.h"
#include "shell/gtk/page_print.h"
#include "shell/gtk/spell_checking.h"
#include "shell/gtk/zoom_input.h"

namespace tidewell::shell::gtk {
namespace {

constexpr const char* HABITS_KEY = "tidewell-window-habits";

struct Habits {
  WebKitWebView* view = nullptr;  // a child of the window that holds this record
  std::shared_ptr<const InstalledMenu> menu;
  WheelZoom wheel;
  GObjectPtr<GSimpleAction> reload;  // the context menu's Reload
};

// Runs the menu's own item for this role, as choosing it would.
bool run_role(const Habits& habits, ItemRole role) {
  // False means that no item ran. on_key_press returns it as is, so a zoom key without a menu item
  // goes on to the accelerators and the page.
  if (!habits.menu || !habits.menu->on_item) return false;
  auto id = item_with_role(habits.menu->menu, role);
  if (!id) return false;
  no_throw([&] { habits.menu->on_item(*id); });
  return true;
}

// Runs before the window's accelerators and before the focused widget sees the key.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto& habits = *static_cast<Habits*>(data);
  const KeyPress key = key_press_of(*event);
  if (handle_find_key(habits.view, key)) return TRUE;
  if (leave_full_screen_for_key(GTK_WINDOW(widget), habits.view, key)) return TRUE;
  if (auto step = history_step_for_key(key)) {
    step_history(habits.view, *step);
    return TRUE;
  }
  if (auto role = zoom_role_for_key(key)) return run_role(habits, *role);
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  // GDK reports a double click as an extra event after the second press; skipping it keeps one
  // press to one step.
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  auto step = history_step_for_button(event->button);
  if (!step) return FALSE;
  step_history(static_cast<Habits*>(data)->view, *step);
  return TRUE;
}

// Ctrl with the wheel zooms and never scrolls the page; without Ctrl the page has the wheel.
gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  auto& habits = *static_cast<Habits*>(data);
  double delta = 0;
  // A notch counts as 1.0, which WheelZoom turns into one step. Sideways movement leaves 0, which
  // feed ignores, yet the event is still consumed.
  if (event->direction == GDK_SCROLL_UP) delta = -1;
  if (event->direction == GDK_SCROLL_DOWN) delta = 1;
  if (event->direction == GDK_SCROLL_SMOOTH) delta = event->delta_y;
  if (auto role = habits.wheel.feed(delta)) run_role(habits, *role);
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer data) {
  auto& habits = *static_cast<Habits*>(data);
  remove_items_that_cannot_work(menu);
  if (habits.reload) use_own_reload(menu, G_ACTION(habits.reload.get()));
  return FALSE;
}

void on_reload(GSimpleAction*, GVariant*, gpointer data) {
  run_role(*static_cast<Habits*>(data), ItemRole::Reload);
}

}  // namespace

// Call once per window: storing a second record under the same key destroys the first, whose
// address the earlier handlers still hold.
void add_window_habits(GtkWindow* window, WebKitWebView* view,
                       std::shared_ptr<const InstalledMenu> menu) {
  auto* habits = static_cast<Habits*>(Boxed<Habits>::release({view, std::move(menu), {}, {}}));
  g_object_set_data_full(G_OBJECT(window), HABITS_KEY, habits, Boxed<Habits>::destroy);
  // The action exists only when the menu has a Reload item; otherwise on_context_menu finds it
  // null and skips use_own_reload.
  if (habits->menu && item_with_role(habits->menu->menu, ItemRole::Reload)) {
    habits->reload.reset(g_simple_action_new("reload", nullptr));
    g_signal_connect(habits->reload.get(), "activate", G_CALLBACK(on_reload), habits);
  }
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), habits);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), habits);
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), habits);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), habits);
  enable_spell_checking_after_first_load(view);
  name_print_files_after_the_page(view);
  follow_page_full_screen(view);
}

}  // namespace tidewell::shell::gtk
