// The window-free decisions behind the window's keyboard and mouse habits.
#include <gtest/gtest.h>

#include <vector>

#include "shell/gtk/spell_checking.h"
#include "shell/gtk/zoom_input.h"

namespace tidewell::shell::gtk {
namespace {

// Checks language choice and wheel zoom as plain functions and values, without a window or a
// display. The language tables pair a locale's list of names with the list to keep: names carrying
// an encoding or a modifier, C and POSIX are left out, and so is a bare language that follows its
// regional form. The wheel table feeds scroll deltas one by one and compares the answers.
TEST(SpellCheckingLanguages, TakesTheLocalesLanguagesInOrderOnce) {
  struct Case {
    std::vector<const char*> names;  // as g_get_language_names() gives them
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"}, {"en_US"}},
      {{"de_DE.UTF-8@euro", "de_DE@euro", "de_DE", "de", "C"}, {"de_DE"}},
      // LANGUAGE=fr:en_GB:de_AT: the user's order is kept.
      {{"fr", "en_GB", "en", "de_AT", "de", "C"}, {"fr", "en_GB", "de_AT"}},
      // A bare language before its regional form is the user's choice.
      {{"en", "en_US"}, {"en", "en_US"}},
      {{"C.UTF-8", "C"}, {}},
      {{"POSIX"}, {}},
      {{"", ".UTF-8", "@euro"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spell_checking_languages(c.names), c.expected)
        << (c.names.empty() ? "(none)" : c.names.front());
  }
}

TEST(SpellCheckingLanguages, FallsBackToTheBareLanguages) {
  const std::vector<std::string> languages{"en_GB", "fr", "en_US", "pt_BR"};
  // The second "en", from en_US, is dropped because en_GB already gave it; the order of first
  // appearance stays.
  EXPECT_EQ(bare_languages(languages), (std::vector<std::string>{"en", "fr", "pt"}));
}

TEST(WheelZoom, ANotchIsAStepAndSmoothScrollingAddsUp) {
  struct Case {
    const char* name;
    std::vector<double> deltas;
    std::vector<std::optional<ItemRole>> expected;  // one answer per delta
  };
  const auto in = ItemRole::ZoomIn, out = ItemRole::ZoomOut;
  const std::optional<ItemRole> none;
  const Case cases[] = {
      {"a notch away", {-1}, {in}},
      {"a notch towards", {1}, {out}},
      {"touchpad deltas add up", {-0.4, -0.4, -0.4}, {none, none, in}},
      {"what is left carries on", {0.7, 0.7, 0.5, 0.2}, {none, out, none, out}},
      {"a turn back starts afresh", {-0.9, 0.5, 0.5}, {none, none, out}},
      {"sideways scrolling is no step", {0, 0}, {none, none}},
  };
  for (const Case& c : cases) {
    // A fresh object per case, since a remainder is carried between calls: 0.7 + 0.7 = 1.4 gives a
    // step and leaves 0.4, then 0.4 + 0.5 + 0.2 = 1.1 gives the next.
    WheelZoom wheel;
    std::vector<std::optional<ItemRole>> got;
    for (double delta : c.deltas) got.push_back(wheel.feed(delta));
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tidewell::shell::gtk
