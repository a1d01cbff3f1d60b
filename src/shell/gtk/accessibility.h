// What screen readers hear for the application and for the window's own controls.
#pragma once

#include <gtk/gtk.h>

namespace tidewell::shell::gtk {

// The accessible application takes the application's name (g_set_application_name). GTK 3 names
// it after the program name instead, which here must stay the desktop entry's identifier: it is
// also the X11 window class and the Wayland app id that tie the window to its launcher. Call once,
// after the toolkit has started.
void name_accessible_application();

// Gives a control without a text of its own (an icon button) its accessible name and a tooltip
// with the same words.
void name_control(GtkWidget* widget, const char* name);

}  // namespace tidewell::shell::gtk
