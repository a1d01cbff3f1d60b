#include "shell/window_state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/atomic_write.h"
#include "shell/user_folders.h"
#include "updates/unique_fd.h"

namespace tidewell::shell {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 10> FIELDS = {
    "width",  "height",    "x",       "y",         "prev_x",
    "prev_y", "maximized", "visible", "decorated", "fullscreen"};

bool is_field(std::string_view name) {
  return std::ranges::find(FIELDS, name) != FIELDS.end();
}

// The parser keeps the last of two members with the same name without a word; a record's field
// given twice has to fail instead. Members that are ignored anyway may repeat.
std::optional<Json> parse_rejecting_repeated_fields(std::string_view document) {
  std::vector<Json::parse_event_t> open;    // containers open at this point, outermost first
  std::set<std::string, std::less<>> seen;  // fields of the record being read
  bool repeated = false;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        open.push_back(event);
        if (open.size() == 2) seen.clear();
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key: {
        const bool in_record = open.size() == 2 && open[0] == Json::parse_event_t::object_start &&
                               open[1] == Json::parse_event_t::object_start;
        const auto& name = parsed.get_ref<const std::string&>();
        if (in_record && is_field(name) && !seen.insert(name).second) repeated = true;
        break;
      }
      case Json::parse_event_t::value:
        break;
    }
    return true;
  };
  Json json = Json::parse(document.begin(), document.end(), callback, /*allow_exceptions=*/false);
  if (json.is_discarded() || repeated) return std::nullopt;
  return json;
}

// A JSON integer that fits T; JSON numbers with a fraction or an exponent do not count.
template <class T>
bool read_integer(const Json& record, std::string_view name, T& out) {
  auto it = record.find(std::string(name));
  if (it == record.end()) return false;
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (!std::in_range<T>(value)) return false;
    out = static_cast<T>(value);
    return true;
  }
  if (it->is_number_integer()) {
    auto value = it->get<std::int64_t>();
    if (!std::in_range<T>(value)) return false;
    out = static_cast<T>(value);
    return true;
  }
  return false;
}

bool read_flag(const Json& record, std::string_view name, bool& out) {
  auto it = record.find(std::string(name));
  if (it == record.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

std::optional<SavedWindowState> read_record(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  SavedWindowState s;
  if (read_integer(record, "width", s.width) && read_integer(record, "height", s.height) &&
      read_integer(record, "x", s.x) && read_integer(record, "y", s.y) &&
      read_integer(record, "prev_x", s.prev_x) && read_integer(record, "prev_y", s.prev_y) &&
      read_flag(record, "maximized", s.maximized) && read_flag(record, "visible", s.visible) &&
      read_flag(record, "decorated", s.decorated) &&
      read_flag(record, "fullscreen", s.fullscreen)) {
    return s;
  }
  return std::nullopt;
}

// The content of the regular file at `path` (a link to one is followed) of at most
// MAX_WINDOW_STATE_FILE_BYTES; nullopt for anything else (a FIFO, a device, a folder), which is
// never waited on.
std::optional<std::string> read_window_state_file(const std::filesystem::path& path) {
  // Without blocking: opening a FIFO for reading would wait for a writer. What is opened is then
  // judged, not what the name showed a moment before.
  const updates::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 0 || std::uintmax_t(st.st_size) > MAX_WINDOW_STATE_FILE_BYTES) {
    return std::nullopt;
  }
  // A file that grows while it is read stops at the cap too.
  std::string content;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return content;
    if (content.size() + std::size_t(n) > MAX_WINDOW_STATE_FILE_BYTES) return std::nullopt;
    content.append(buffer, std::size_t(n));
  }
}

}  // namespace

std::optional<WindowStateMap> parse_window_states(std::string_view document) {
  auto json = parse_rejecting_repeated_fields(document);
  if (!json || !json->is_object()) return std::nullopt;
  WindowStateMap states;
  for (const auto& [label, value] : json->items()) {
    auto state = read_record(value);
    if (!state) return std::nullopt;
    states.insert_or_assign(label, *state);
  }
  return states;
}

std::string serialize_window_states(const WindowStateMap& states) {
  // Member order is part of the format.
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  for (const auto& [label, s] : states) {
    document[label] = {{"width", s.width},
                       {"height", s.height},
                       {"x", s.x},
                       {"y", s.y},
                       {"prev_x", s.prev_x},
                       {"prev_y", s.prev_y},
                       {"maximized", s.maximized},
                       {"visible", s.visible},
                       {"decorated", s.decorated},
                       {"fullscreen", s.fullscreen}};
  }
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::filesystem::path> window_state_path(std::string_view identifier) {
  if (identifier.empty()) return std::nullopt;
  auto config = user_config_dir();
  if (!config) return std::nullopt;
  return *config / identifier / WINDOW_STATE_FILE_NAME;
}

WindowStateMap load_window_states(const std::filesystem::path& path) {
  auto content = read_window_state_file(path);
  if (!content) return {};
  return parse_window_states(*content).value_or(WindowStateMap{});
}

std::expected<void, std::string> save_window_states(const std::filesystem::path& path,
                                                    const WindowStateMap& states) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) {
    return std::unexpected("cannot create " + path.parent_path().string() + ": " + error.message());
  }
  return write_file_atomically(path, serialize_window_states(states));
}

}  // namespace tidewell::shell
