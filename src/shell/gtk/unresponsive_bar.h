// The bar over the page that says the page no longer responds, with "Wait" (the bar goes, and comes
// back if the page still hangs a while later) and "Stop" (the page's process is ended; the window's
// hook for the page process's end shows what follows). The bar goes by itself once the page
// answers again.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tidewell::shell::gtk {

// How long the page goes unanswered before the bar shows, and again after "Wait".
inline constexpr guint UNRESPONSIVE_BAR_DELAY_SECONDS = 10;

inline constexpr const char* UNRESPONSIVE_TEXT = "Tidewell\u2019s page is not responding.";
inline constexpr const char* WAIT_LABEL = "Wait";
inline constexpr const char* STOP_LABEL = "Stop";

// Makes the hidden bar for `view`; the caller packs it above the view. The view keeps the bar's
// state for as long as it lives.
GtkWidget* make_unresponsive_bar(WebKitWebView* view);

}  // namespace tidewell::shell::gtk
