#include "shell/gtk/accessibility.h"

namespace tidewell::shell::gtk {

void name_accessible_application() {
  AtkObject* root = atk_get_root();
  if (!root) return;
  // The root is GTK's one application object; its class answers the name from the program name.
  ATK_OBJECT_GET_CLASS(root)->get_name = [](AtkObject*) -> const gchar* {
    return g_get_application_name();
  };
}

void name_control(GtkWidget* widget, const char* name) {
  if (!widget) return;
  gtk_widget_set_tooltip_text(widget, name);
  if (AtkObject* accessible = gtk_widget_get_accessible(widget)) {
    atk_object_set_name(accessible, name);
  }
}

}  // namespace tidewell::shell::gtk
