// The other ways to the menu's Zoom In and Zoom Out: Ctrl with "+" (Ctrl+Shift+= on a US layout)
// or with the keypad's + and -, and Ctrl with the mouse wheel. They run the menu's own items, so
// the factor walks the same ladder.
#pragma once

#include <optional>

#include "shell/gtk/key_press.h"
#include "shell/menu.h"

namespace tidewell::shell::gtk {

// Ctrl+= and Ctrl+- are the menu items' own shortcuts and are not repeated here.
std::optional<ItemRole> zoom_role_for_key(const KeyPress& key);

// Turns Ctrl+wheel movement into zoom steps: a wheel's notch is one step (delta 1.0); a
// touchpad's smooth scrolling adds up its small deltas until they make one.
class WheelZoom {
 public:
  // `delta_y` < 0 is the wheel turned away from the user: zoom in.
  std::optional<ItemRole> feed(double delta_y);

 private:
  double pending_ = 0;
};

}  // namespace tidewell::shell::gtk
