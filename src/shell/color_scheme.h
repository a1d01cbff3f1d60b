// The desktop's light or dark style, as the desktop portal's appearance setting gives it, and
// what the window asks its theme for.
#pragma once

#include <cstdint>
#include <optional>

namespace tidewell::shell {

enum class ColorScheme { NoPreference, PreferDark, PreferLight };

// The portal's "color-scheme" value: 1 prefer dark, 2 prefer light, 0 no preference. A missing
// setting and a value of a later version of the interface count as no preference.
ColorScheme color_scheme_from_portal(std::optional<std::uint32_t> value);

// What the user chose in the toolkit's own settings, read before the desktop's style is applied.
// A GTK_THEME such as "Adwaita:dark" and a dark theme's name act by themselves and need nothing
// from us; only the theme's dark-variant switch is the one the desktop's style sets.
struct UserStyle {
  bool prefer_dark = false;  // gtk-application-prefer-dark-theme (settings.ini)
};

// Whether the window asks its theme for the dark variant: when the desktop prefers dark, and
// otherwise as the user set it.
bool prefer_dark_variant(ColorScheme desktop, const UserStyle& user);

}  // namespace tidewell::shell
