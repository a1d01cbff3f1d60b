/*
 * Builds a GTK menu bar from an InstalledMenu and packs it, an optional extra widget and the web
 * view into a window. For each menu level build_menu_bar first settles the labels with their
 * mnemonics, then ItemBuilder creates each item's widget, attaches its shortcut and connects an
 * ItemAction. A click, a letter or a bound shortcut then ends in on_activate, which hands an own
 * item's identifier to on_item or lets run_standard act on the window or the view. The items share
 * the InstalledMenu through their actions.
 */
#include "shell/gtk/menu_bar.h"

#include <variant>

#include "shell/gtk/find_bar.h"
#include "shell/gtk/full_screen.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/load_progress.h"
#include "shell/gtk/page_print.h"
#include "shell/mnemonics.h"

namespace tidewell::shell::gtk {
namespace {

// What a menu item does when activated, and the window it belongs to. The menu bar is a child of
// the window, so the window and its web view outlive every activation.
struct ItemAction {
  // Shared ownership keeps the callbacks and names valid for this item even after the caller lets
  // go of its own pointer.
  std::shared_ptr<const InstalledMenu> menu;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::variant<StandardItem, std::string> what;  // a standard item, or an own item's identifier
};

// How a standard item looks on this platform. The editing shortcuts are only shown: the keys
// themselves stay with the web view, which already edits with them and lets the page see them.
struct StandardLook {
  std::string title;
  Accelerator shortcut;  // key 0: none
  bool bound = false;    // the shortcut activates the item
  char mnemonic = 0;     // GNOME's customary underlined letter
};

// Several kinds ask for the same letter, such as Copy and Close Window with 'c'. That is no
// conflict in separate submenus; within one, choose_mnemonics has to settle it.
StandardLook look_of(StandardItem kind, const InstalledMenu& menu) {
  // Adds Control to the modifiers in `more`: Redo passes GDK_SHIFT_MASK and gets Ctrl+Shift+Z.
  auto ctrl = [](guint key, int more = 0) {
    return Accelerator{key, GdkModifierType(GDK_CONTROL_MASK | more)};
  };
  switch (kind) {
    case StandardItem::About:
      return {"About " + menu.product_name, {}, false, 'a'};
    case StandardItem::Quit:
      return {"Quit " + menu.product_name, ctrl(GDK_KEY_q), true, 'q'};
    case StandardItem::Undo:
      return {"Undo", ctrl(GDK_KEY_z), false, 'u'};
    case StandardItem::Redo:
      return {"Redo", ctrl(GDK_KEY_z, GDK_SHIFT_MASK), false, 'r'};
    case StandardItem::Cut:
      return {"Cut", ctrl(GDK_KEY_x), false, 't'};
    case StandardItem::Copy:
      return {"Copy", ctrl(GDK_KEY_c), false, 'c'};
    case StandardItem::Paste:
      return {"Paste", ctrl(GDK_KEY_v), false, 'p'};
    case StandardItem::SelectAll:
      return {"Select All", ctrl(GDK_KEY_a), false, 'a'};
    case StandardItem::ToggleFullScreen:
      return {"Toggle Full Screen", {GDK_KEY_F11, GdkModifierType(0)}, true, 'f'};
    case StandardItem::Minimize:
      return {"Minimize", {}, false, 'n'};
    case StandardItem::Maximize:
      return {"Maximize", {}, false, 'x'};
    case StandardItem::CloseWindow:
      return {"Close Window", ctrl(GDK_KEY_w), true, 'c'};
    case StandardItem::Find:
      return {"Find\u2026", ctrl(GDK_KEY_f), true, 'f'};
    case StandardItem::Print:
      return {"Print\u2026", ctrl(GDK_KEY_p), true, 'p'};
  }
  // Reached only by a value outside the kinds above; it gives an empty title, no shortcut and no
  // preferred letter.
  return {};
}

// A window that is not realized has no GdkWindow yet and counts as having no state flag set.
bool window_state_has(GtkWindow* window, GdkWindowState flag) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk && (gdk_window_get_state(gdk) & flag) != 0;
}

void run_standard(StandardItem kind, const ItemAction& action) {
  GtkWindow* window = action.window;
  auto edit = [&](const char* command) {
    webkit_web_view_execute_editing_command(action.view, command);
  };
  switch (kind) {
    case StandardItem::About:
      gtk_show_about_dialog(window, "program-name", action.menu->product_name.c_str(), "version",
                            action.menu->version.c_str(), nullptr);
      break;
    case StandardItem::Quit:
      // Calling an empty std::function throws, so Quit does nothing when no callback is set.
      if (action.menu->quit) action.menu->quit();
      break;
    case StandardItem::Undo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case StandardItem::Redo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case StandardItem::Cut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case StandardItem::Copy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case StandardItem::Paste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case StandardItem::SelectAll:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case StandardItem::ToggleFullScreen:
      // The state is asked of GDK at each activation instead of being remembered here, so the
      // toggle is also right after the window manager has changed it.
      if (window_state_has(window, GDK_WINDOW_STATE_FULLSCREEN)) {
        gtk_window_unfullscreen(window);
      } else {
        gtk_window_fullscreen(window);
      }
      break;
    case StandardItem::Minimize:
      gtk_window_iconify(window);
      break;
    case StandardItem::Maximize:
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      break;
    case StandardItem::CloseWindow:
      // This asks for the close as the title bar's button does, so the window's delete-event
      // handlers still run and can refuse it.
      gtk_window_close(window);
      break;
    case StandardItem::Find:
      open_find_bar(action.view);
      break;
    case StandardItem::Print:
      print_page(action.view);
      break;
  }
}

void on_activate(GtkMenuItem*, gpointer data) {
  const auto& action = *static_cast<const ItemAction*>(data);
  // GLib calls this from C code, which an exception from a callback must not unwind through.
  no_throw([&] {
    if (const auto* id = std::get_if<std::string>(&action.what)) {
      if (action.menu->on_item) action.menu->on_item(*id);
    } else {
      run_standard(std::get<StandardItem>(action.what), action);
    }
  });
}

// The connection owns the boxed action: GLib calls the destroy lambda when the handler goes away,
// at the latest with the item, so nothing else may free it.
void connect_action(GtkWidget* item, ItemAction action) {
  g_signal_connect_data(
      item, "activate", G_CALLBACK(on_activate), Boxed<ItemAction>::release(std::move(action)),
      [](gpointer data, GClosure*) { Boxed<ItemAction>::destroy(data); }, GConnectFlags(0));
}

// A bound shortcut is registered with the window's accelerator group and activates the item. An
// unbound one is only written into the item's label, so its key press is left to the web view.
void show_shortcut(GtkWidget* item, Accelerator a, GtkAccelGroup* accel, bool bound) {
  if (a.key == 0) return;
  if (bound) {
    gtk_widget_add_accelerator(item, "activate", accel, a.key, a.modifiers, GTK_ACCEL_VISIBLE);
    // By default GTK ignores a menu item's accelerator while its menu bar is off screen, as it can
    // be in full screen.
    keep_shortcut_when_hidden(item);
  } else if (auto* label = GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item)))) {
    gtk_accel_label_set_accel(label, a.key, a.modifiers);
  }
}

// The title an item shows and the letter the platform customarily underlines in it.
MnemonicRequest request_for(const MenuItem& item, const InstalledMenu& menu, std::string& title) {
  // A title set on a standard item replaces the default one, but the kind's customary letter is
  // requested either way. A separator matches neither branch and keeps an empty title with no
  // preferred letter.
  if (const auto* standard = std::get_if<StandardMenuItem>(&item)) {
    StandardLook look = look_of(standard->kind, menu);
    title = standard->title.empty() ? look.title : standard->title;
    return {title, look.mnemonic};
  }
  if (const auto* own = std::get_if<OwnMenuItem>(&item)) title = own->title;
  return {title, 0};
}

// The titles with their mnemonic letters marked as GTK reads them; underscores of the titles
// themselves are doubled so that they show as they stand.
std::vector<std::string> mnemonic_labels(const std::vector<std::string>& titles,
                                         std::vector<MnemonicRequest> requests) {
  auto chosen = choose_mnemonics(requests);
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    std::string label;
    for (std::size_t at = 0; at < titles[i].size(); ++at) {
      // Positions count bytes of the title, before any underscore is added. With position 0
      // chosen, "Save_as" becomes "_Save__as": the first underscore marks the S and the doubled
      // one shows as a single underscore.
      if (chosen[i] == at) label += '_';
      label += titles[i][at];
      if (titles[i][at] == '_') label += '_';
    }
    labels.push_back(std::move(label));
  }
  return labels;
}

// Visitor that makes the widget for one menu item. It holds references to the menu pointer and the
// label, so it is meant to live only for the std::visit call it is built for.
struct ItemBuilder {
  const std::shared_ptr<const InstalledMenu>& menu;
  GtkWindow* window;
  WebKitWebView* view;
  GtkAccelGroup* accel;
  const std::string& label;

  GtkWidget* operator()(const MenuSeparator&) const { return gtk_separator_menu_item_new(); }

  GtkWidget* operator()(const StandardMenuItem& standard) const {
    StandardLook look = look_of(standard.kind, *menu);
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label.c_str());
    show_shortcut(item, look.shortcut, accel, look.bound);
    // The type stored last in the action decides the path in on_activate: a StandardItem here, an
    // identifier string for own items.
    connect_action(item, {menu, window, view, standard.kind});
    return item;
  }

  GtkWidget* operator()(const OwnMenuItem& own) const {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label.c_str());
    gtk_widget_set_sensitive(item, own.enabled);
    // An own item's shortcut is always bound, since the web view has no action of its own for it
    // to stand for.
    if (own.shortcut) show_shortcut(item, accelerator_of(*own.shortcut), accel, true);
    connect_action(item, {menu, window, view, own.id});
    return item;
  }
};

// Alt with a submenu's underlined letter opens it; inside an open menu the item's letter alone
// chooses it. Alt with any other letter still goes to the page.
GtkWidget* build_menu_bar(GtkWindow* window, WebKitWebView* view,
                          const std::shared_ptr<const InstalledMenu>& menu, GtkAccelGroup* accel) {
  GtkWidget* bar = gtk_menu_bar_new();
  const auto& submenus = menu->menu.submenus;
  std::vector<std::string> top_titles;
  std::vector<MnemonicRequest> top_requests;
  for (const Submenu& submenu : submenus) top_titles.push_back(submenu.title);
  for (const std::string& title : top_titles) top_requests.push_back({title, 0});
  auto top_labels = mnemonic_labels(top_titles, top_requests);

  for (std::size_t s = 0; s < submenus.size(); ++s) {
    // The vector gets its full size before any request is made, so the title strings the requests
    // are built from do not move while the loop fills them in.
    std::vector<std::string> titles(submenus[s].items.size());
    std::vector<MnemonicRequest> requests;
    for (std::size_t i = 0; i < titles.size(); ++i) {
      requests.push_back(request_for(submenus[s].items[i], *menu, titles[i]));
    }
    // Letters are chosen for each submenu by itself, and for the bar's titles by themselves above,
    // so the same letter can serve in two different menus.
    auto labels = mnemonic_labels(titles, requests);
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), accel);
    for (std::size_t i = 0; i < titles.size(); ++i) {
      ItemBuilder build{menu, window, view, accel, labels[i]};
      gtk_menu_shell_append(GTK_MENU_SHELL(items), std::visit(build, submenus[s].items[i]));
    }
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(top_labels[s].c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

}  // namespace

Accelerator accelerator_of(const Shortcut& shortcut) {
  // An int, because C++ does not convert the result of | on the mask enum back to GdkModifierType
  // without a cast. Ctrl and Shift with 's' end as GDK_KEY_s with both masks set.
  int modifiers = 0;
  if (shortcut.ctrl) modifiers |= GDK_CONTROL_MASK;
  if (shortcut.shift) modifiers |= GDK_SHIFT_MASK;
  if (shortcut.alt) modifiers |= GDK_MOD1_MASK;
  // Where char is signed, a byte above 0x7f would otherwise widen to a huge code point.
  return {gdk_unicode_to_keyval(static_cast<unsigned char>(shortcut.key)),
          GdkModifierType(modifiers)};
}

void add_window_content(GtkWindow* window, WebKitWebView* view,
                        const std::shared_ptr<const InstalledMenu>& menu, GtkWidget* above_view) {
  // Only the view itself is shown: the web view keeps hidden children of its own.
  gtk_widget_show(GTK_WIDGET(view));
  GtkWidget* page_area = add_load_progress(view);
  // Not gtk_widget_show_all, which would also show the progress line and the view's hidden
  // children.
  gtk_widget_show(page_area);
  if (!menu && !above_view) {
    gtk_container_add(GTK_CONTAINER(window), page_area);
    return;
  }
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  if (menu) {
    // The window keeps the accelerator group alive from here on.
    GObjectPtr<GtkAccelGroup> accel(gtk_accel_group_new());
    gtk_window_add_accel_group(window, accel.get());
    GtkWidget* bar = build_menu_bar(window, view, menu, accel.get());
    gtk_widget_show_all(bar);
    hide_in_full_screen(window, bar);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  }
  // Packed without being shown, and the box below is shown alone, so a widget that is hidden at
  // this point stays hidden until its owner shows it.
  if (above_view) gtk_box_pack_start(GTK_BOX(box), above_view, FALSE, FALSE, 0);
  // The page area alone expands, so it takes all the height the bars leave and grows when they are
  // hidden.
  gtk_box_pack_start(GTK_BOX(box), page_area, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show(box);
}

}  // namespace tidewell::shell::gtk
