/*
 * Reads shortcut texts into Shortcut values and finds the application's own menu items by role.
 * parse_shortcut cuts the text at each "+", taking the last part as the key and those before it as
 * modifiers. Failures travel up as messages, to which own_item adds the item's id.
 */
#include "shell/menu.h"

#include <algorithm>
#include <cctype>

namespace tidewell::shell {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  // The casts matter because std::tolower is undefined for negative char values. Lengths must
  // match too, so a prefix is not a match.
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The flag of Shortcut that a modifier name sets, or null for a name that is no modifier.
bool Shortcut::*modifier_named(std::string_view name) {
  // These names share one flag, so "Ctrl+Control+R" is refused as a modifier given twice.
  for (std::string_view ctrl : {"CmdOrCtrl", "CommandOrControl", "Ctrl", "Control"}) {
    if (same_name(name, ctrl)) return &Shortcut::ctrl;
  }
  if (same_name(name, "Shift")) return &Shortcut::shift;
  if (same_name(name, "Alt")) return &Shortcut::alt;
  return nullptr;
}

std::expected<char, std::string> key_named(std::string_view name) {
  if (same_name(name, "Plus")) return '+';
  if (name.size() == 1) {
    auto c = static_cast<unsigned char>(name[0]);
    if (c > 0x20 && c < 0x7F) return static_cast<char>(std::tolower(c));
  }
  // Reached by a text such as "Ctrl+Shift", whose last part is a modifier where the key belongs.
  if (modifier_named(name)) return std::unexpected("no key after the modifiers");
  return std::unexpected("\"" + std::string(name) + "\" is not a key");
}

}  // namespace

std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
  Shortcut shortcut;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('+', start);
    std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
    // Catches an empty text, a trailing "+" and "Ctrl++", whose second part ends where it starts;
    // the plus key has to be written "Ctrl+Plus".
    if (part.empty()) return std::unexpected("an empty part in \"" + std::string(text) + "\"");
    if (end == std::string_view::npos) {
      auto key = key_named(part);
      if (!key) return std::unexpected(key.error());
      shortcut.key = *key;
      return shortcut;
    }
    bool Shortcut::*flag = modifier_named(part);
    if (!flag) return std::unexpected("\"" + std::string(part) + "\" is not a modifier");
    if (shortcut.*flag) return std::unexpected("\"" + std::string(part) + "\" given twice");
    shortcut.*flag = true;
    start = end + 1;
  }
}

std::expected<OwnMenuItem, std::string> own_item(std::string id, std::string title,
                                                 std::string_view shortcut, ItemRole role) {
  // The id has been moved into the item by now, so the error message below reads it from there.
  OwnMenuItem item{std::move(id), std::move(title), std::nullopt, true, role};
  if (!shortcut.empty()) {
    auto parsed = parse_shortcut(shortcut);
    if (!parsed) {
      return std::unexpected("the shortcut of the menu item \"" + item.id +
                             "\" is not usable: " + parsed.error());
    }
    item.shortcut = *parsed;
  }
  return item;
}

std::optional<std::string> item_with_role(const Menu& menu, ItemRole role) {
  // None is the default role, so searching for it would return the first ordinary item.
  if (role == ItemRole::None) return std::nullopt;
  for (const Submenu& submenu : menu.submenus) {
    for (const MenuItem& item : submenu.items) {
      const auto* own = std::get_if<OwnMenuItem>(&item);
      if (own && own->role == role) return own->id;
    }
  }
  return std::nullopt;
}

}  // namespace tidewell::shell
