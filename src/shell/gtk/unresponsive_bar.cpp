#include "shell/gtk/unresponsive_bar.h"

#include <memory>

#include "shell/gtk/gobject_ptr.h"

namespace tidewell::shell::gtk {
namespace {

constexpr const char* BAR_KEY = "tidewell-unresponsive-bar";

enum Response { WAIT = 1, STOP = 2 };

struct UnresponsiveBar {
  WebKitWebView* view = nullptr;  // the bar lives inside the view's window
  GtkWidget* bar = nullptr;
  guint timer = 0;  // counts down to the bar's showing

  ~UnresponsiveBar() { cancel_timer(); }
  void cancel_timer() {
    if (timer) g_source_remove(timer);
    timer = 0;
  }
};

void hide_bar(UnresponsiveBar& state) {
  state.cancel_timer();
  gtk_widget_hide(state.bar);
}

gboolean on_delay_over(gpointer data) {
  auto& state = *static_cast<UnresponsiveBar*>(data);
  state.timer = 0;
  if (!webkit_web_view_get_is_web_process_responsive(state.view)) {
    gtk_widget_show(state.bar);
  }
  return G_SOURCE_REMOVE;
}

void start_delay(UnresponsiveBar& state) {
  state.cancel_timer();
  state.timer = g_timeout_add_seconds(UNRESPONSIVE_BAR_DELAY_SECONDS, on_delay_over, &state);
}

void on_responsiveness(GObject*, GParamSpec*, gpointer data) {
  auto& state = *static_cast<UnresponsiveBar*>(data);
  if (webkit_web_view_get_is_web_process_responsive(state.view)) {
    hide_bar(state);
  } else if (!state.timer && !gtk_widget_get_visible(state.bar)) {
    start_delay(state);
  }
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  hide_bar(*static_cast<UnresponsiveBar*>(data));
}

void on_response(GtkInfoBar*, gint response, gpointer data) {
  auto& state = *static_cast<UnresponsiveBar*>(data);
  hide_bar(state);
  if (response == WAIT) {
    start_delay(state);
  } else if (response == STOP) {
    webkit_web_view_terminate_web_process(state.view);
  }
}

void add_button(GtkInfoBar* bar, const char* label, Response response) {
  GtkWidget* button = gtk_info_bar_add_button(bar, label, response);
  atk_object_set_name(gtk_widget_get_accessible(button), label);
}

}  // namespace

GtkWidget* make_unresponsive_bar(WebKitWebView* view) {
  auto state = std::make_unique<UnresponsiveBar>();
  state->view = view;
  state->bar = gtk_info_bar_new();
  GtkInfoBar* bar = GTK_INFO_BAR(state->bar);
  gtk_info_bar_set_message_type(bar, GTK_MESSAGE_WARNING);
  GtkWidget* text = gtk_label_new(UNRESPONSIVE_TEXT);
  gtk_widget_show(text);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(bar)), text);
  add_button(bar, WAIT_LABEL, WAIT);
  add_button(bar, STOP_LABEL, STOP);

  UnresponsiveBar* raw = state.get();
  g_signal_connect(bar, "response", G_CALLBACK(on_response), raw);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness), raw);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), raw);
  g_object_set_data_full(G_OBJECT(view), BAR_KEY, state.release(), Boxed<UnresponsiveBar>::destroy);
  return raw->bar;
}

}  // namespace tidewell::shell::gtk
