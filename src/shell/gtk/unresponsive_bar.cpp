#include "shell/gtk/unresponsive_bar.h"

#include <memory>

#include "shell/gtk/accessibility.h"
#include "shell/gtk/gobject_ptr.h"

namespace tidewell::shell::gtk {
namespace {

constexpr const char* BAR_KEY = "tidewell-unresponsive-bar";
// The engine flags a hung page only when the user's input goes unanswered, and not always then:
// the bar asks the page itself, with a script that does nothing, this often.
constexpr guint PING_SECONDS = 2;
constexpr gint64 DELAY_US = gint64(UNRESPONSIVE_BAR_DELAY_SECONDS) * G_USEC_PER_SEC;

enum Response { WAIT = 1, STOP = 2 };

struct UnresponsiveBar {
  WebKitWebView* view = nullptr;  // the bar lives inside the view's window
  GtkWidget* bar = nullptr;
  guint ping_timer = 0;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  bool ping_outstanding = false;
  gint64 ping_sent = 0;    // monotonic microseconds
  gint64 quiet_until = 0;  // "Wait" keeps the bar away until then

  ~UnresponsiveBar() {
    g_cancellable_cancel(cancellable.get());
    if (ping_timer) g_source_remove(ping_timer);
  }
};

void on_ping_answered(GObject* view, GAsyncResult* result, gpointer data) {
  GError* raw_error = nullptr;
  GObjectPtr<JSCValue> value(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &raw_error));
  GErrorPtr error(raw_error);
  if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  // Any answer, an error too (the process ended, scripts are off), means no hang to report.
  auto& state = *static_cast<UnresponsiveBar*>(data);
  state.ping_outstanding = false;
  gtk_widget_hide(state.bar);
}

gboolean on_ping_tick(gpointer data) {
  auto& state = *static_cast<UnresponsiveBar*>(data);
  const gint64 now = g_get_monotonic_time();
  if (state.ping_outstanding) {
    if (now - state.ping_sent >= DELAY_US && now >= state.quiet_until) {
      gtk_widget_show(state.bar);
    }
  } else if (gtk_widget_get_mapped(GTK_WIDGET(state.view))) {
    state.ping_outstanding = true;
    state.ping_sent = now;
    webkit_web_view_evaluate_javascript(state.view, "0", -1, nullptr, nullptr,
                                        state.cancellable.get(), on_ping_answered, &state);
  }
  return G_SOURCE_CONTINUE;
}

void on_responsiveness(GObject*, GParamSpec*, gpointer data) {
  auto& state = *static_cast<UnresponsiveBar*>(data);
  if (webkit_web_view_get_is_web_process_responsive(state.view)) gtk_widget_hide(state.bar);
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  gtk_widget_hide(static_cast<UnresponsiveBar*>(data)->bar);
}

void on_response(GtkInfoBar*, gint response, gpointer data) {
  auto& state = *static_cast<UnresponsiveBar*>(data);
  gtk_widget_hide(state.bar);
  if (response == WAIT) {
    state.quiet_until = g_get_monotonic_time() + DELAY_US;
  } else if (response == STOP) {
    webkit_web_view_terminate_web_process(state.view);
  }
}

void add_button(GtkInfoBar* bar, const char* label, Response response) {
  GtkWidget* button = gtk_info_bar_add_button(bar, label, response);
  name_control(button, label);
}

// The info bar keeps a close button of its own, hidden here but still read by screen readers:
// it gets a name too.
void name_own_close_button(GtkWidget* widget) {
  if (GTK_IS_BUTTON(widget)) {
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    const char* name = accessible ? atk_object_get_name(accessible) : nullptr;
    if (!name || !*name) name_control(widget, "Close");
    return;
  }
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget), [](GtkWidget* child, gpointer) { name_own_close_button(child); },
        nullptr);
  }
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
  name_own_close_button(state->bar);

  UnresponsiveBar* raw = state.get();
  g_signal_connect(bar, "response", G_CALLBACK(on_response), raw);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness), raw);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), raw);
  raw->ping_timer = g_timeout_add_seconds(PING_SECONDS, on_ping_tick, raw);
  g_object_set_data_full(G_OBJECT(view), BAR_KEY, state.release(), Boxed<UnresponsiveBar>::destroy);
  return raw->bar;
}

}  // namespace tidewell::shell::gtk
