// The floor for the start-up benchmark: one 1280 × 800 GTK window holding one web view on the
// given URL, with every setting at its default. What the application costs beyond this program is
// the application's own doing.
#include <cstdio>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "webview_floor: cannot open the display\n");
    return 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: webview_floor URL\n");
    return 2;
  }
  // GTK owns the window once it is shown, and the window owns the view.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
