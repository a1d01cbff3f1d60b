// The page's context menu: its Reload is the menu's Reload, which asks the page first (a page with
// an unsaved draft may keep itself). WebKit's other items stay, but for those that can never work
// here; those that would open a new window reach the new-window hook, which sends web links to the
// default browser.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

namespace tidewell::shell::gtk {

// Replaces WebKit's Reload item, if the menu has one, by an item that activates `reload`.
void use_own_reload(WebKitContextMenu* menu, GAction* reload);

// Takes out the items that cannot work in this engine (a personal dictionary to learn words into,
// grammar checking), and the separators their absence leaves doubled or at an end.
void remove_items_that_cannot_work(WebKitContextMenu* menu);

}  // namespace tidewell::shell::gtk
