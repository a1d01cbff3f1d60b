// What a user's keyboard and mouse expect of a web window beyond the menu's shortcuts: back and
// forward, find in page, zoom from the keypad and the wheel, spell checking, and the context
// menu's Reload. Each
// behaviour lives in its own file; this one only routes the window's events to them.
#pragma once

#include <memory>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/menu_bar.h"

namespace tidewell::shell::gtk {

// Connects the habits of `window`, whose web view is `view`. Commands the menu has (reload,
// zoom) run its own items; without a menu they do nothing and WebKit's defaults stay.
void add_window_habits(GtkWindow* window, WebKitWebView* view,
                       std::shared_ptr<const InstalledMenu> menu);

}  // namespace tidewell::shell::gtk
