// The application menu: a platform-neutral description of the menu bar, with the platform's
// standard items and the application's own items, and the shortcut texts the own items carry.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tidewell::shell {

// A keyboard shortcut, read from texts such as "CmdOrCtrl+Shift+R": modifiers first, the key
// last, joined by "+". "CmdOrCtrl" (or "CommandOrControl") is the Control key on this platform.
struct Shortcut {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  // One printable ASCII character other than space, letters in lower case ("r" for "R"). The key
  // "+" is written "Plus", since "+" joins the parts.
  char key = 0;

  bool operator==(const Shortcut&) const = default;
};

// Modifier and key names are matched without regard to case. Fails with a message on an empty
// part, an unknown or repeated modifier, a missing key or a key that is not a single character.
std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

// Items whose titles, shortcuts and actions are the platform's own; they never reach the
// application's menu-event handler.
enum class StandardItem {
  About,  // the product name and version
  Quit,   // ends the event loop the same way as a termination signal
  Undo,   // Undo to Select All act on the web view of the window the menu belongs to
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  ToggleFullScreen,
  Minimize,
  Maximize,     // toggles between maximised and not
  CloseWindow,  // asks the window to close as its close button does
  Find,         // opens the window's find bar over its page
  Print,        // opens the print dialog for the window's page
};

struct StandardMenuItem {
  StandardItem kind;
  std::string title;  // empty: the platform's title
};

// What an own item does in terms the platform knows, so that the platform's other ways to the same
// command (the page's context menu, Ctrl with the mouse wheel, the keypad's + and -) run the item
// rather than a second copy of it.
enum class ItemRole { None, Reload, ZoomIn, ZoomOut };

// An item of the application's own: activating it, by click or by shortcut, calls the menu-event
// handler with `id`.
struct OwnMenuItem {
  std::string id;
  std::string title;
  std::optional<Shortcut> shortcut;
  bool enabled = true;
  ItemRole role = ItemRole::None;
};

struct MenuSeparator {};

using MenuItem = std::variant<StandardMenuItem, OwnMenuItem, MenuSeparator>;

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

// The menu bar, its submenus from left to right.
struct Menu {
  std::vector<Submenu> submenus;
};

// An own item from its shortcut text (empty for none); fails when the text does not parse.
std::expected<OwnMenuItem, std::string> own_item(std::string id, std::string title,
                                                 std::string_view shortcut,
                                                 ItemRole role = ItemRole::None);

// The identifier of the first own item with this role, or nothing.
std::optional<std::string> item_with_role(const Menu& menu, ItemRole role);

}  // namespace tidewell::shell
