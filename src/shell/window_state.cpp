#include "shell/window_state.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace tidewell::shell {
namespace {

int clamp_to_int(std::uint32_t value) {
  return static_cast<int>(std::min<std::uint32_t>(value, std::numeric_limits<int>::max()));
}

// A frame on no monitor at all was not put there by the user: a window manager parks the frame of
// a minimised window off the screen (openbox: below it), and the first events after the window is
// restored still find it there. Taken for a move, that place would become prev_x/prev_y, a place
// where the window never was. A restore would not use such a place either.
bool parked(const Window& window, PhysicalPosition position) {
  const auto monitors = window.monitors();
  const PhysicalSize size = window.inner_size();
  return !monitors.empty() &&
         !any_corner_on_a_monitor({position.x, position.y, size.width, size.height}, monitors);
}

// Where the window's place cannot be known (Wayland), the place on record, perhaps from an X11
// session, is kept as it is.
void record_position(SavedWindowState& s, const Window& window) {
  if (!window.position_known()) return;
  const PhysicalPosition position = window.outer_position();
  s.x = position.x;
  s.y = position.y;
}

}  // namespace

bool any_corner_on_a_monitor(const PhysicalRect& area, std::span<const PhysicalRect> monitors) {
  // 64 bits: a far corner of a saved state can lie beyond the range of int.
  const std::int64_t left = area.x, top = area.y;
  const std::int64_t right = left + area.width, bottom = top + area.height;
  const std::int64_t corners[4][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
  return std::ranges::any_of(monitors, [&](const PhysicalRect& m) {
    return std::ranges::any_of(corners, [&](const std::int64_t(&c)[2]) {
      return m.x <= c[0] && c[0] < std::int64_t(m.x) + m.width && m.y <= c[1] &&
             c[1] < std::int64_t(m.y) + m.height;
    });
  });
}

WindowStates::WindowStates(std::optional<std::filesystem::path> path,
                           std::vector<std::string> restored_later)
    : path_(std::move(path)), restored_later_(std::move(restored_later)) {
  if (path_) states_ = load_window_states(*path_);
}

void WindowStates::restore(Window& window) {
  restoring_ = true;
  struct Release {
    bool& flag;
    ~Release() { flag = false; }
  } release{restoring_};
  std::lock_guard lock(map_mutex_);

  auto it = states_.find(window.label());
  if (it != states_.end() && !it->second.is_default()) {
    const SavedWindowState& s = it->second;
    window.set_decorations(s.decorated);
    // A maximised window keeps its place from before it was maximised in prev_x/prev_y.
    const PhysicalPosition place =
        s.maximized ? PhysicalPosition{s.prev_x, s.prev_y} : PhysicalPosition{s.x, s.y};
    const PhysicalSize size{clamp_to_int(s.width), clamp_to_int(s.height)};
    // A place on no attached monitor (one was unplugged) is left to the window manager, and so is
    // every place where the compositor alone places windows.
    if (window.position_known() &&
        any_corner_on_a_monitor({place.x, place.y, size.width, size.height}, window.monitors())) {
      window.set_outer_position(place);
    }
    window.set_inner_size(size);
    if (s.maximized) window.maximize();
    window.set_fullscreen(s.fullscreen);
    return;
  }

  SavedWindowState present;
  const PhysicalSize size = window.inner_size();
  present.width = static_cast<std::uint32_t>(std::max(0, size.width));
  present.height = static_cast<std::uint32_t>(std::max(0, size.height));
  record_position(present, window);
  present.maximized = window.is_maximized();
  present.decorated = window.is_decorated();
  present.fullscreen = window.is_fullscreen();
  states_.insert_or_assign(window.label(), present);
}

void WindowStates::window_created(Window& window) {
  if (std::ranges::find(restored_later_, window.label()) == restored_later_.end()) {
    restore(window);
  }
  std::lock_guard lock(map_mutex_);
  states_.try_emplace(window.label());
}

void WindowStates::window_event(Window& window, const WindowEvent& event) {
  switch (event.kind) {
    case WindowEventKind::GeometryChanged:
      geometry_changed(window);
      break;
    case WindowEventKind::CloseRequested: {
      std::lock_guard lock(map_mutex_);
      if (auto it = states_.find(window.label()); it != states_.end()) {
        update_from(it->second, window);
      }
      break;
    }
    default:
      break;
  }
}

void WindowStates::geometry_changed(Window& window) {
  if (restoring_) return;
  std::lock_guard lock(map_mutex_);
  auto it = states_.find(window.label());
  if (it == states_.end() || window.is_minimized()) return;
  SavedWindowState& s = it->second;

  // One event stands for a move, a resize or both. prev_x/prev_y keep the place from before the
  // most recent move, except that moves of a maximised window keep the place it had before it was
  // maximised there: a window manager may move a maximising frame more than once.
  const bool maximized_now = window.is_maximized();
  const PhysicalPosition position =
      window.position_known() ? window.outer_position() : PhysicalPosition{s.x, s.y};
  if ((position.x != s.x || position.y != s.y) && !parked(window, position)) {
    if (!s.maximized) {
      s.prev_x = s.x;
      s.prev_y = s.y;
    }
    s.x = position.x;
    s.y = position.y;
  }
  s.maximized = maximized_now;
  // The size before maximising is the one to come back to. Only a window that can be maximised
  // by its frame counts as maximised here.
  const bool maximized = window.is_decorated() && window.is_resizable() && window.is_maximized();
  if (!maximized) {
    const PhysicalSize size = window.inner_size();
    s.width = static_cast<std::uint32_t>(std::max(0, size.width));
    s.height = static_cast<std::uint32_t>(std::max(0, size.height));
  }
}

void WindowStates::update_from(SavedWindowState& s, Window& window) {
  const bool maximized = window.is_maximized();
  const bool minimized = window.is_minimized();
  s.maximized = maximized;
  s.fullscreen = window.is_fullscreen();
  s.decorated = window.is_decorated();
  // A maximised or minimised window keeps the size and place it had before.
  if (maximized || minimized) return;
  // The inner size itself: a frame's borders added to it would grow the window at every start.
  const PhysicalSize size = window.inner_size();
  if (size.width > 0 && size.height > 0) {
    s.width = static_cast<std::uint32_t>(size.width);
    s.height = static_cast<std::uint32_t>(size.height);
  }
  record_position(s, window);
}

std::expected<void, std::string> WindowStates::save(const AppHandle& app) {
  std::lock_guard lock(map_mutex_);
  for (auto& [label, state] : states_) {
    // Records of windows that are gone are written as they are. So are those of hidden windows:
    // they were brought up to date when closed, and a hidden window no longer knows its place
    // (it reports the one it was first shown at).
    auto window = app.get_window(label);
    if (window && window->is_visible()) update_from(state, *window);
  }
  if (!path_) return std::unexpected("the configuration folder is unknown");
  return save_window_states(*path_, states_);
}

std::optional<SavedWindowState> WindowStates::record(std::string_view label) const {
  std::lock_guard lock(map_mutex_);
  auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

WindowStateFacility::WindowStateFacility(std::optional<std::filesystem::path> path,
                                         std::vector<std::string> restored_later)
    : states_(std::make_shared<WindowStates>(std::move(path), std::move(restored_later))) {}

void WindowStateFacility::on_setup(const AppHandle& app) {
  app.state().manage(states_);
}

void WindowStateFacility::on_window_created(Window& window) {
  states_->window_created(window);
}

void WindowStateFacility::on_window_event(Window& window, const WindowEvent& event) {
  states_->window_event(window, event);
}

void WindowStateFacility::on_run_event(const AppHandle& app, RunEvent event) {
  if (event != RunEvent::Exit) return;
  // The application exits normally whatever happens here; the old file stays as it was.
  if (auto saved = states_->save(app); !saved) {
    std::fprintf(stderr, "tidewell: window state not saved: %s\n", saved.error().c_str());
  }
}

std::expected<void, std::string> restore_window_state(const AppHandle& app, Window& window) {
  auto states = app.state().try_get<WindowStates>();
  if (!states) return std::unexpected("the window-state facility is not registered");
  states->restore(window);
  return {};
}

}  // namespace tidewell::shell
