// Find in page: a search bar at the top of the window over WebKit's find controller. Ctrl+F (the
// Edit menu's Find…) opens it; Enter and Ctrl+G go to the next match, Shift+Enter and
// Ctrl+Shift+G to the previous one; Escape closes it and gives the keyboard back to the page.
#pragma once

#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/key_press.h"

namespace tidewell::shell::gtk {

enum class FindStep { Next, Previous, Close };

// What a key does while the bar is open. `in_entry`: the bar's text field has the keyboard focus
// (Enter and Escape belong to the page otherwise).
std::optional<FindStep> find_step_for_key(const KeyPress& key, bool in_entry);

// The bar's note on the last search: nothing before one, else how many matches it found.
std::string find_status_text(std::optional<unsigned> matches);

// Makes the hidden bar for `view`; the caller packs it above the view. The view keeps the bar's
// state for as long as it lives.
GtkWidget* make_find_bar(WebKitWebView* view);

// Opens the view's bar (or selects its text when it is open) and searches again for that text.
void open_find_bar(WebKitWebView* view);

// Acts on a key meant for the bar; false when the bar is closed or the key is none of its own.
bool handle_find_key(WebKitWebView* view, const KeyPress& key);

}  // namespace tidewell::shell::gtk
