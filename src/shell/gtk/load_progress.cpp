/*
 * Lays a progress line over a web view and shows it only for loads that outlast a delay. The start
 * of a load hides the line and arms a one-shot timer; if the view is still loading when the timer
 * fires, the line appears and then follows the engine's estimate until the load finishes. The
 * timer and both signal handlers share one LoadProgress record, which the view owns.
 */
#include "shell/gtk/load_progress.h"

#include <memory>

#include "shell/gtk/gobject_ptr.h"

namespace tidewell::shell::gtk {
namespace {

constexpr const char* PROGRESS_KEY = "tidewell-load-progress";

struct LoadProgress {
  WebKitWebView* view = nullptr;  // holds this record
  GtkWidget* line = nullptr;      // a child of the overlay around the view
  guint delay = 0;                // the pending timer's source, 0 when none

  LoadProgress() = default;
  LoadProgress(const LoadProgress&) = delete;
  LoadProgress& operator=(const LoadProgress&) = delete;
  // A pending timer holds a raw pointer to this record, so it must not outlive it.
  ~LoadProgress() { stop_timer(); }
  void stop_timer() {
    if (delay) g_source_remove(delay);
    delay = 0;
  }
};

void show_fraction(const LoadProgress& progress) {
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress.line),
                                webkit_web_view_get_estimated_load_progress(progress.view));
}

gboolean on_delay_over(gpointer data) {
  auto& progress = *static_cast<LoadProgress*>(data);
  // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; otherwise stop_timer
  // would later remove a source that no longer exists.
  progress.delay = 0;
  if (webkit_web_view_is_loading(progress.view)) {
    show_fraction(progress);
    gtk_widget_show(progress.line);
  }
  return G_SOURCE_REMOVE;
}

// A failed load ends with FINISHED too, so one place hides the line.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& progress = *static_cast<LoadProgress*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    // A load can start while an earlier one's timer is pending; dropping that timer gives the new
    // load its full delay.
    progress.stop_timer();
    gtk_widget_hide(progress.line);
    progress.delay = g_timeout_add(LOAD_PROGRESS_DELAY.count(), on_delay_over, &progress);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    progress.stop_timer();
    gtk_widget_hide(progress.line);
  }
}

void on_progress(GObject*, GParamSpec*, gpointer data) {
  auto& progress = *static_cast<LoadProgress*>(data);
  // Estimates that arrive while the line is hidden can be skipped, because on_delay_over reads the
  // current one before showing it.
  if (gtk_widget_get_visible(progress.line)) show_fraction(progress);
}

}  // namespace

GtkWidget* add_load_progress(WebKitWebView* view) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  // The line is left hidden here, so the caller must show the overlay with gtk_widget_show;
  // gtk_widget_show_all would reveal the line at once.
  GtkWidget* line = gtk_progress_bar_new();
  // GTK's on-screen-display style: a thin line drawn over the content, as browsers show it.
  gtk_style_context_add_class(gtk_widget_get_style_context(line), GTK_STYLE_CLASS_OSD);
  gtk_widget_set_halign(line, GTK_ALIGN_FILL);
  gtk_widget_set_valign(line, GTK_ALIGN_START);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), line);
  // Clicks on the line go through to the page beneath it.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), line, TRUE);

  auto owned = std::make_unique<LoadProgress>();
  owned->view = view;
  owned->line = line;
  LoadProgress* progress = owned.get();
  // Ownership passes to the view here; the handlers below only borrow the pointer.
  g_object_set_data_full(G_OBJECT(view), PROGRESS_KEY, owned.release(),
                         Boxed<LoadProgress>::destroy);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), progress);
  g_signal_connect(view, "notify::estimated-load-progress", G_CALLBACK(on_progress), progress);
  return overlay;
}

}  // namespace tidewell::shell::gtk
