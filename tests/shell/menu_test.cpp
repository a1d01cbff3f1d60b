// Shortcut texts as the menu's own items carry them.
#include <gtest/gtest.h>

#include "shell/menu.h"

namespace tidewell::shell {
namespace {

// Checks which texts parse_shortcut accepts and refuses, and how own_item passes on the outcome.
// Each ShortcutCase pairs a text with the Shortcut it must equal, and modifiers not named there
// keep their defaults, so an extra modifier fails the comparison too.
struct ShortcutCase {
  const char* text;
  Shortcut expected;
};

TEST(ParseShortcut, ReadsModifiersAndKey) {
  // Modifier names are read in any case and order, and letter keys come out in lower case. Since
  // "+" separates the parts, that key is written "Plus".
  const ShortcutCase cases[] = {
      {"CmdOrCtrl+R", {.ctrl = true, .key = 'r'}},
      {"CmdOrCtrl+Shift+R", {.ctrl = true, .shift = true, .key = 'r'}},
      {"CmdOrCtrl+0", {.ctrl = true, .key = '0'}},
      {"CmdOrCtrl+=", {.ctrl = true, .key = '='}},
      {"CmdOrCtrl+-", {.ctrl = true, .key = '-'}},
      {"Shift+CommandOrControl+r", {.ctrl = true, .shift = true, .key = 'r'}},
      {"cmdorctrl+shift+R", {.ctrl = true, .shift = true, .key = 'r'}},
      {"Control+Alt+Plus", {.ctrl = true, .alt = true, .key = '+'}},
      {"Ctrl+/", {.ctrl = true, .key = '/'}},
      {"Q", {.key = 'q'}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_shortcut(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(ParseShortcut, RefusesWhatIsNoShortcut) {
  // Among these, a key must come last, and a modifier may not repeat even under another name, as
  // in "Ctrl+Control+R".
  for (const char* text :
       {"", "+", "CmdOrCtrl+", "CmdOrCtrl++", "+R", "CmdOrCtrl+Shift", "Hyper+R", "CmdOrCtrl+Enter",
        "CmdOrCtrl+ ", "R+CmdOrCtrl", "Ctrl+Control+R", "Shift+Shift+R", "CmdOrCtrl+\xC3\xA9"}) {
    EXPECT_FALSE(parse_shortcut(text)) << '"' << text << '"';
  }
}

TEST(OwnItem, NamesTheItemWhoseShortcutDoesNotParse) {
  // The final "+" leaves an empty part after the key.
  auto item = own_item("zoom-in", "Zoom In", "CmdOrCtrl+Plus+");
  ASSERT_FALSE(item);
  EXPECT_NE(item.error().find("\"zoom-in\""), std::string::npos) << item.error();

  // An empty text means no shortcut here, although parse_shortcut itself refuses it.
  auto none = own_item("plain", "Plain", "");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->shortcut);
}

}  // namespace
}  // namespace tidewell::shell
