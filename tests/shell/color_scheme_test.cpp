// The desktop portal's color-scheme value and the user's own GTK setting, to the dark variant.
#include <gtest/gtest.h>

#include "shell/color_scheme.h"

namespace tidewell::shell {
namespace {

struct Case {
  std::optional<std::uint32_t> portal;  // nothing: no portal, or no such setting
  bool user_prefers_dark;
  bool dark;
};

TEST(PreferDarkVariant, TheDesktopsDarkElseTheUsersOwnChoice) {
  const Case cases[] = {
      // No portal, or no such setting: as the user set it.
      {std::nullopt, false, false},
      {std::nullopt, true, true},
      // No preference.
      {0, false, false},
      {0, true, true},
      // Prefer dark.
      {1, false, true},
      {1, true, true},
      // Prefer light leaves the user's own dark.
      {2, false, false},
      {2, true, true},
      // Values of a later version of the interface.
      {3, false, false},
      {0xffffffff, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prefer_dark_variant(color_scheme_from_portal(c.portal), {c.user_prefers_dark}),
              c.dark)
        << (c.portal ? std::to_string(*c.portal) : "none") << ", user " << c.user_prefers_dark;
  }
}

}  // namespace
}  // namespace tidewell::shell
