// Full screen as a full-screen window on this desktop behaves: the menu bar goes while the window
// fills the screen (its shortcuts keep working), and Escape leaves it as F11 does.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/key_press.h"

namespace tidewell::shell::gtk {

// Hides `menu_bar` while `window` is full screen and shows it again afterwards.
void hide_in_full_screen(GtkWindow* window, GtkWidget* menu_bar);

// Keeps a menu item's shortcut working while its menu bar is hidden, as GTK lets only the
// shortcuts of items on screen act.
void keep_shortcut_when_hidden(GtkWidget* item);

// Notes when the page shows an element (a video) full screen, for the key below.
void follow_page_full_screen(WebKitWebView* view);

// Leaves full screen for Escape (without modifiers) while the window is full screen and the page
// itself is not showing an element full screen; false when the key is not for this.
bool leave_full_screen_for_key(GtkWindow* window, WebKitWebView* view, const KeyPress& key);

}  // namespace tidewell::shell::gtk
