/*
 * Gives each title the first of its candidate letters that no earlier choice has taken. Titles
 * with a preferred letter choose in a first pass, the rest in a second, while results keep the
 * order of the menu.
 */
#include "shell/mnemonics.h"

#include <array>

namespace tidewell::shell {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char folded(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// The candidate offsets of a title, best first.
std::vector<std::size_t> candidates(const MnemonicRequest& request) {
  std::vector<std::size_t> out;
  const std::string_view title = request.title;
  // A preferred letter missing from the title adds nothing here, and the title falls back to its
  // other letters.
  if (request.preferred) {
    for (std::size_t i = 0; i < title.size(); ++i) {
      if (is_ascii_alnum(title[i]) && folded(title[i]) == folded(request.preferred)) {
        out.push_back(i);
        break;
      }
    }
  }
  for (std::size_t i = 0; i < title.size(); ++i) {
    bool starts_word = i == 0 || title[i - 1] == ' ';
    if (starts_word && is_ascii_alnum(title[i])) out.push_back(i);
  }
  for (std::size_t i = 0; i < title.size(); ++i) {
    if (is_ascii_alnum(title[i])) out.push_back(i);
  }
  // An offset may be listed more than once; a repeat is harmless, as its letter is already taken
  // by then.
  return out;
}

}  // namespace

std::vector<std::optional<std::size_t>> choose_mnemonics(std::span<const MnemonicRequest> menu) {
  std::vector<std::optional<std::size_t>> chosen(menu.size());
  // Indexed by the folded letter; candidates are ASCII letters and digits, so 128 entries are
  // enough.
  std::array<bool, 128> taken{};
  auto assign = [&](std::size_t index) {
    for (std::size_t offset : candidates(menu[index])) {
      auto letter = static_cast<unsigned char>(folded(menu[index].title[offset]));
      if (taken[letter]) continue;
      taken[letter] = true;
      chosen[index] = offset;
      return;
    }
  };
  // With "Cut" preferring 't' and "Copy" preferring 'c', a plain "Custom" finds 'c' taken and gets
  // 'u' at offset 1.
  for (std::size_t i = 0; i < menu.size(); ++i) {
    if (menu[i].preferred) assign(i);
  }
  for (std::size_t i = 0; i < menu.size(); ++i) {
    if (!menu[i].preferred) assign(i);
  }
  return chosen;
}

}  // namespace tidewell::shell
