// Another application's window for tests on a Wayland desktop: it opens maximised, says on its
// standard output when it gains or loses the keyboard focus ("active", "inactive"), and for each
// key typed into it mints an activation token through its display's launch context, as a launcher
// does for the program it starts ("token <token>"; "token " when there is none).
#include <cstdio>

#include <gtk/gtk.h>

namespace {

gboolean on_key_press(GtkWidget* widget, GdkEventKey*, gpointer) {
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gtk_widget_get_display(widget));
  GAppInfo* info = g_app_info_create_from_commandline(
      "true", "tidewell", G_APP_INFO_CREATE_SUPPORTS_STARTUP_NOTIFICATION, nullptr);
  char* token = info ? g_app_launch_context_get_startup_notify_id(G_APP_LAUNCH_CONTEXT(context),
                                                                  info, nullptr)
                     : nullptr;
  std::printf("token %s\n", token ? token : "");
  std::fflush(stdout);
  g_free(token);
  if (info) g_object_unref(info);
  g_object_unref(context);
  return TRUE;
}

void on_active(GObject* window, GParamSpec*, gpointer) {
  std::printf("%s\n", gtk_window_is_active(GTK_WINDOW(window)) ? "active" : "inactive");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Launcher");
  gtk_window_set_default_size(GTK_WINDOW(window), 1920, 1080);
  gtk_window_maximize(GTK_WINDOW(window));
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
