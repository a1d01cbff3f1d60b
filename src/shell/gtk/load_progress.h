// The load progress line: a thin progress bar across the top of the page area while a page takes
// its time to load, fed by the engine's estimate. A quick load shows nothing.
#pragma once

#include <chrono>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tidewell::shell::gtk {

// A load still going after this long shows the line.
inline constexpr std::chrono::milliseconds LOAD_PROGRESS_DELAY{500};

// Puts `view` into an overlay that carries the line over its top edge and returns the overlay, for
// the caller to pack where the view would go. The view keeps the line's state for as long as it
// lives.
GtkWidget* add_load_progress(WebKitWebView* view);

}  // namespace tidewell::shell::gtk
