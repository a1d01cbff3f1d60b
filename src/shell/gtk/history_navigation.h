// Back and forward within the window, from the keyboard (Alt+Left, Alt+Right, a keyboard's Back
// and Forward keys) and from the mouse's back and forward buttons.
#pragma once

#include <optional>

#include <webkit2/webkit2.h>

#include "shell/gtk/key_press.h"

namespace tidewell::shell::gtk {

enum class HistoryStep { Back, Forward };

std::optional<HistoryStep> history_step_for_key(const KeyPress& key);
// Buttons 8 and 9, as X numbers a mouse's side buttons.
std::optional<HistoryStep> history_step_for_button(guint button);

// Goes one page back or forward when the view's history has one; the load asks the navigation
// hook like any other. Returns whether there was a page to go to.
bool step_history(WebKitWebView* view, HistoryStep step);

}  // namespace tidewell::shell::gtk
