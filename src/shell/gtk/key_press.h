// A key press as the window's own key handlers read it: the key and the three modifiers they care
// about, without GDK's event around it.
#pragma once

#include <gdk/gdk.h>

namespace tidewell::shell::gtk {

struct KeyPress {
  guint keyval = 0;  // letters in lower case
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
};

inline KeyPress key_press_of(const GdkEventKey& event) {
  return {gdk_keyval_to_lower(event.keyval), (event.state & GDK_CONTROL_MASK) != 0,
          (event.state & GDK_SHIFT_MASK) != 0, (event.state & GDK_MOD1_MASK) != 0};
}

}  // namespace tidewell::shell::gtk
