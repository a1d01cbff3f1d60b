// The configuration record compiled into this binary: its JSON document and its window icon.
#pragma once

#include <span>
#include <string_view>

namespace tidewell {

extern const std::string_view EMBEDDED_CONFIG;
// 32 x 32 pixels, RGBA, row by row.
extern const std::span<const unsigned char> EMBEDDED_WINDOW_ICON_RGBA;
inline constexpr int EMBEDDED_WINDOW_ICON_SIZE = 32;

}  // namespace tidewell
