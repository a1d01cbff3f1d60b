// The configuration record compiled into this binary, as its JSON document.
#pragma once

#include <string_view>

namespace tidewell {

extern const std::string_view EMBEDDED_CONFIG;

}  // namespace tidewell
