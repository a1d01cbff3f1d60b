// The application menu as a GTK menu bar above a window's web view.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/menu.h"

namespace tidewell::shell::gtk {

// The menu installed for the whole application, with what its items need to act.
struct InstalledMenu {
  Menu menu;
  std::function<void(const std::string& id)> on_item;  // own items
  std::function<void()> quit;                          // the Quit item
  std::string product_name;                            // About and Quit titles, the About panel
  std::string version;
};

// Puts the web view into the window, under a menu bar built from `menu` when there is one and under
// `above_view` (the find bar) when given. The shortcuts are bound to the window, so they act while
// the web view has the keyboard focus.
void add_window_content(GtkWindow* window, WebKitWebView* view,
                        const std::shared_ptr<const InstalledMenu>& menu,
                        GtkWidget* above_view = nullptr);

// The GTK form of a shortcut, for gtk_widget_add_accelerator.
struct Accelerator {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
};
Accelerator accelerator_of(const Shortcut& shortcut);

}  // namespace tidewell::shell::gtk
