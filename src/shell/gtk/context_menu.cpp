#include "shell/gtk/context_menu.h"

namespace tidewell::shell::gtk {

void use_own_reload(WebKitContextMenu* menu, GAction* reload) {
  gint position = 0;
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next, ++position) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
    if (webkit_context_menu_item_get_stock_action(item) != WEBKIT_CONTEXT_MENU_ACTION_RELOAD) {
      continue;
    }
    webkit_context_menu_remove(menu, item);
    webkit_context_menu_insert(
        menu, webkit_context_menu_item_new_from_gaction(reload, "_Reload", nullptr), position);
    return;
  }
}

}  // namespace tidewell::shell::gtk
