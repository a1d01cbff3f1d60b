#include "shell/gtk/zoom_input.h"

namespace tidewell::shell::gtk {

std::optional<ItemRole> zoom_role_for_key(const KeyPress& key) {
  if (!key.ctrl || key.alt) return std::nullopt;
  switch (key.keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_KP_Add:
      return ItemRole::ZoomIn;
    case GDK_KEY_KP_Subtract:
      return ItemRole::ZoomOut;
    default:
      return std::nullopt;
  }
}

std::optional<ItemRole> WheelZoom::feed(double delta_y) {
  if (delta_y == 0) return std::nullopt;
  // A change of direction starts afresh rather than first paying back what went the other way.
  if ((delta_y < 0) != (pending_ < 0)) pending_ = 0;
  pending_ += delta_y;
  if (pending_ <= -1.0) {
    pending_ += 1.0;
    return ItemRole::ZoomIn;
  }
  if (pending_ >= 1.0) {
    pending_ -= 1.0;
    return ItemRole::ZoomOut;
  }
  return std::nullopt;
}

}  // namespace tidewell::shell::gtk
