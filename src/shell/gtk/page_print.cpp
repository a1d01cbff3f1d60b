#include "shell/gtk/page_print.h"

#include "shell/gtk/gobject_ptr.h"

namespace tidewell::shell::gtk {

void print_page(WebKitWebView* view) {
  // The dialog is modal and runs its own loop until it closes; starting it from an idle callback
  // keeps that loop out of the menu's or the key's handler.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* view = static_cast<WebKitWebView*>(data);
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        GObjectPtr<WebKitPrintOperation> print(webkit_print_operation_new(view));
        webkit_print_operation_run_dialog(print.get(),
                                          GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(view), g_object_unref);
}

}  // namespace tidewell::shell::gtk
