// Mnemonic letters for a menu's titles, chosen the way GNOME applications underline them, so that
// the titles themselves stay as the application gives them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tidewell::shell {

struct MnemonicRequest {
  std::string_view title;
  // The platform's customary letter for a standard item ('t' for "Cut"), or 0. Items with one
  // are served first, so that an item of the application's own never takes it.
  char preferred = 0;
};

// For each title, the byte offset of its mnemonic letter, or nothing when every ASCII letter and
// digit in it is already taken. Letters are compared without regard to case; no two titles get
// the same letter. Candidates, in order: the preferred letter, the first letter of each word, then
// every other letter or digit from left to right.
std::vector<std::optional<std::size_t>> choose_mnemonics(std::span<const MnemonicRequest> menu);

}  // namespace tidewell::shell
