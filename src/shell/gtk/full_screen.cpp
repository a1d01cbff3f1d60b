/*
 * Ties the menu bar, its shortcuts and the Escape key to the window's full-screen state. The
 * view's signals leave a flag on the view that tells the page's own full screen from the window's,
 * and leave_full_screen_for_key reads it, so follow_page_full_screen must be connected beforehand.
 */
#include "shell/gtk/full_screen.h"

namespace tidewell::shell::gtk {
namespace {

constexpr const char* PAGE_FULL_SCREEN_KEY = "tidewell-page-full-screen";

// The user data is itself the flag: 1 from the enter signal, null from the leave signal.
gboolean on_page_full_screen(WebKitWebView* view, gpointer entering) {
  g_object_set_data(G_OBJECT(view), PAGE_FULL_SCREEN_KEY, entering);
  return FALSE;  // WebKit makes the window full screen, or leaves it
}

bool is_full_screen(GtkWindow* window) {
  // There is no GdkWindow before the widget is realized, which counts as not full screen.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer menu_bar) {
  // Other state changes, such as losing focus, leave the menu bar alone.
  if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
    gtk_widget_set_visible(GTK_WIDGET(menu_bar),
                           (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) == 0);
  }
  return FALSE;
}

gboolean can_activate_while_sensitive(GtkWidget* item, guint, gpointer) {
  return gtk_widget_is_sensitive(item);
}

}  // namespace

void hide_in_full_screen(GtkWindow* window, GtkWidget* menu_bar) {
  // Connecting by object drops the handler when the menu bar is finalized.
  g_signal_connect_object(window, "window-state-event", G_CALLBACK(on_window_state), menu_bar,
                          GConnectFlags(0));
}

void keep_shortcut_when_hidden(GtkWidget* item) {
  g_signal_connect(item, "can-activate-accel", G_CALLBACK(can_activate_while_sensitive), nullptr);
}

void follow_page_full_screen(WebKitWebView* view) {
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(on_page_full_screen), GINT_TO_POINTER(1));
  g_signal_connect(view, "leave-fullscreen", G_CALLBACK(on_page_full_screen), nullptr);
}

bool leave_full_screen_for_key(GtkWindow* window, WebKitWebView* view, const KeyPress& key) {
  if (key.keyval != GDK_KEY_Escape || key.ctrl || key.alt || key.shift) return false;
  if (!is_full_screen(window)) return false;
  // A video shown full screen by the page leaves it through the page, which has the key.
  if (g_object_get_data(G_OBJECT(view), PAGE_FULL_SCREEN_KEY)) return false;
  gtk_window_unfullscreen(window);
  return true;
}

}  // namespace tidewell::shell::gtk
