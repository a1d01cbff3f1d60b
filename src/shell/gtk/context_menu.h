// The page's context menu: its Reload is the menu's Reload, which asks the page first (a page with
// an unsaved draft may keep itself). WebKit's other items stay; those that would open a new window
// reach the new-window hook, which sends web links to the default browser.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

namespace tidewell::shell::gtk {

// Replaces WebKit's Reload item, if the menu has one, by an item that activates `reload`.
void use_own_reload(WebKitContextMenu* menu, GAction* reload);

}  // namespace tidewell::shell::gtk
