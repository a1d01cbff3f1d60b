/*
 * Edits a WebKit context menu in place before it is shown. One function swaps the stock Reload
 * item for an action of the application's, the other drops dead items and then tidies the
 * separators around them. They share no state.
 */
#include "shell/gtk/context_menu.h"

namespace tidewell::shell::gtk {
namespace {

// WebKitGTK's spell checker has no personal dictionary (Learn Spelling stays greyed out) and it
// checks no grammar.
bool cannot_work(WebKitContextMenuAction action) {
  return action == WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING ||
         action == WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR;
}

}  // namespace

void use_own_reload(WebKitContextMenu* menu, GAction* reload) {
  gint position = 0;
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next, ++position) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
    if (webkit_context_menu_item_get_stock_action(item) != WEBKIT_CONTEXT_MENU_ACTION_RELOAD) {
      continue;
    }
    // Removing first frees the slot, so inserting at the same index keeps Reload's place. The loop
    // must end here, since the list it walks has changed.
    webkit_context_menu_remove(menu, item);
    webkit_context_menu_insert(
        menu, webkit_context_menu_item_new_from_gaction(reload, "_Reload", nullptr), position);
    return;
  }
}

void remove_items_that_cannot_work(WebKitContextMenu* menu) {
  // Removal alters the menu's own list, so the walk goes over a copy.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  bool after_separator = true;  // the top counts as one: no separator leads
  WebKitContextMenuItem* last_separator = nullptr;
  for (GList* i = items; i; i = i->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (after_separator) {
        webkit_context_menu_remove(menu, item);
      } else {
        after_separator = true;
        // A kept separator stays a candidate until a working item follows it. With Copy,
        // separator, Learn Spelling, separator, the first is kept, the second goes as doubled, and
        // the first goes after the loop as trailing.
        last_separator = item;
      }
    } else if (cannot_work(webkit_context_menu_item_get_stock_action(item))) {
      webkit_context_menu_remove(menu, item);
    } else {
      after_separator = false;
      last_separator = nullptr;
    }
  }
  if (last_separator) webkit_context_menu_remove(menu, last_separator);
  g_list_free(items);
}

}  // namespace tidewell::shell::gtk
