// The saved window states and their file: one JSON object whose members are window labels and
// whose values hold the ten fields of SavedWindowState, in this order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell::shell {

inline constexpr std::string_view WINDOW_STATE_FILE_NAME = ".window-state.json";
// A file longer than this is not read. Far above any real one: a record takes about 250 bytes.
inline constexpr std::size_t MAX_WINDOW_STATE_FILE_BYTES = 1u << 20;

// A window's saved placement. Sizes and positions are physical pixels; the size is the inner
// (content) size and the position the frame's top-left corner.
struct SavedWindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;  // x before the most recent move
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;  // always true: visibility is the application's business
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const SavedWindowState&) const = default;
  // The default state stands for "nothing saved".
  bool is_default() const { return *this == SavedWindowState{}; }
};

using WindowStateMap = std::map<std::string, SavedWindowState, std::less<>>;

// Reads a file's content. Every record needs all ten fields with their JSON type and range, and a
// field given twice is an error; other members are ignored. Nullopt for anything else.
std::optional<WindowStateMap> parse_window_states(std::string_view document);

// The file's content: pretty-printed with two spaces, "{}" for no records, no final line break.
std::string serialize_window_states(const WindowStateMap& states);

// <per-user configuration folder>/<identifier>/.window-state.json; nullopt when the folder cannot
// be determined or there is no identifier.
std::optional<std::filesystem::path> window_state_path(std::string_view identifier);

// The states in the file, or an empty map when it is missing, unreadable, not a regular file of a
// sane size, or malformed.
WindowStateMap load_window_states(const std::filesystem::path& path);

// Creates the folder and replaces the file atomically: a failure leaves the old file as it was.
std::expected<void, std::string> save_window_states(const std::filesystem::path& path,
                                                    const WindowStateMap& states);

}  // namespace tidewell::shell
