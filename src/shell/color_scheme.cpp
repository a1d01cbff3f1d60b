/*
 * Turns the portal's number into a ColorScheme and combines that with the user's own switch; a
 * light desktop preference does not cancel a user's dark choice.
 */
#include "shell/color_scheme.h"

namespace tidewell::shell {

ColorScheme color_scheme_from_portal(std::optional<std::uint32_t> value) {
  if (!value) return ColorScheme::NoPreference;
  switch (*value) {
    case 1:
      return ColorScheme::PreferDark;
    case 2:
      return ColorScheme::PreferLight;
    default:
      return ColorScheme::NoPreference;
  }
}

bool prefer_dark_variant(ColorScheme desktop, const UserStyle& user) {
  return desktop == ColorScheme::PreferDark || user.prefer_dark;
}

}  // namespace tidewell::shell
