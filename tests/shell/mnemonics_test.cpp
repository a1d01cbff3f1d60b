// Mnemonic letters chosen for a menu's titles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/mnemonics.h"

namespace tidewell::shell {
namespace {

// Each title with its chosen letter in brackets: "Zoom [O]ut".
std::vector<std::string> marked(const std::vector<MnemonicRequest>& menu) {
  // Gives one entry per title in the same order: the byte position of the chosen letter, or
  // nothing when no letter is free.
  auto chosen = choose_mnemonics(menu);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < menu.size(); ++i) {
    std::string title(menu[i].title);
    if (chosen[i]) {
      // The closing bracket goes in first, because inserting the opening one shifts what follows.
      // For "Zoom Out" with position 5, "]" goes in at 6 and then "[" at 5.
      title.insert(*chosen[i] + 1, "]");
      title.insert(*chosen[i], "[");
    }
    out.push_back(title);
  }
  return out;
}

struct Case {
  const char* what;
  std::vector<MnemonicRequest> menu;
  std::vector<std::string> expected;
};

TEST(ChooseMnemonics, OneLetterPerTitleNeverTwice) {
  // In the preferred case, "Cut" takes t and "Close Window" takes c before "Copy" is served,
  // leaving it o. In the case-folding one, a and b are both gone by the third title, so "AB" stays
  // unmarked.
  const Case cases[] = {
      {"first letters", {{"Edit"}, {"View"}, {"Window"}}, {"[E]dit", "[V]iew", "[W]indow"}},
      {"a taken first letter moves to the next word",
       {{"Reload"}, {"Reload Everything"}, {"Zoom In"}, {"Zoom Out"}},
       {"[R]eload", "Reload [E]verything", "[Z]oom In", "Zoom [O]ut"}},
      {"then to any letter, case folded", {{"Ab"}, {"aB"}, {"AB"}}, {"[A]b", "a[B]", "AB"}},
      {"preferred letters are served first, wherever they stand",
       {{"Copy"}, {"Cut", 't'}, {"Close Window", 'c'}},
       {"C[o]py", "Cu[t]", "[C]lose Window"}},
      {"a preferred letter missing from the title falls back", {{"Zoom", 'x'}}, {"[Z]oom"}},
      {"only ASCII letters and digits",
       {{"Find\u2026"}, {"\u2026 2x"}, {"_-"}, {""}},
       {"[F]ind\u2026", "\u2026 [2]x", "_-", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(marked(c.menu), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tidewell::shell
