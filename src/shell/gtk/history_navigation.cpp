/*
 * Turns key presses and mouse buttons into a back or forward step and carries such a step out on a
 * web view. The two mapping functions touch no view, so a caller can tell an unrelated key or
 * button from a step before it involves one.
 */
#include "shell/gtk/history_navigation.h"

namespace tidewell::shell::gtk {

std::optional<HistoryStep> history_step_for_key(const KeyPress& key) {
  if (key.keyval == GDK_KEY_Back) return HistoryStep::Back;
  if (key.keyval == GDK_KEY_Forward) return HistoryStep::Forward;
  // Reached only by other keys, which need Alt alone: Ctrl+Alt+Left gives nullopt, while the
  // dedicated keys above count with whatever modifiers are held.
  if (!key.alt || key.ctrl || key.shift) return std::nullopt;
  switch (key.keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return HistoryStep::Back;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return HistoryStep::Forward;
    default:
      return std::nullopt;
  }
}

std::optional<HistoryStep> history_step_for_button(guint button) {
  if (button == 8) return HistoryStep::Back;
  if (button == 9) return HistoryStep::Forward;
  return std::nullopt;
}

bool step_history(WebKitWebView* view, HistoryStep step) {
  if (step == HistoryStep::Back) {
    if (!webkit_web_view_can_go_back(view)) return false;
    webkit_web_view_go_back(view);
  } else {
    if (!webkit_web_view_can_go_forward(view)) return false;
    webkit_web_view_go_forward(view);
  }
  return true;
}

}  // namespace tidewell::shell::gtk
