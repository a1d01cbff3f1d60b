#include "shell/gtk/activation.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace tidewell::shell::gtk {

bool on_wayland() {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
  return false;
#endif
}

void present_with_activation_token(GtkWindow* window, const std::string& token) {
  if (token.empty()) {
    gtk_window_present(window);
    return;
  }
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // GDK shows the display's startup-notification id to the compositor at the next focus request
    // of a visible window (XDG activation), then forgets it.
    gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    gtk_window_present(window);
    return;
  }
#endif
  // X11: the window's startup id carries the launch's time and ends the desktop's launch feedback.
  gtk_window_set_startup_id(window, token.c_str());
  gtk_window_present(window);
}

GObjectPtr<GAppLaunchContext> display_launch_context() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return GObjectPtr<GAppLaunchContext>();
  return GObjectPtr<GAppLaunchContext>(
      G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
}

}  // namespace tidewell::shell::gtk
