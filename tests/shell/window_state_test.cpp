// The window-state facility's rules over a scripted window: which corner counts as on a monitor,
// what a restore applies and in which order, and which moves and resizes are recorded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/window_state.h"

namespace tidewell::shell {
namespace {

TEST(WindowStateCorners, OnAMonitorWhenAnyCornerIs) {
  const std::vector<PhysicalRect> side_by_side = {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
  const std::vector<PhysicalRect> stacked = {{0, 0, 1920, 1080}, {0, -1440, 2560, 1440}};
  const std::vector<PhysicalRect> negative = {{-2560, -200, 2560, 1440}, {0, 0, 1920, 1080}};
  struct Case {
    const char* what;
    PhysicalRect area;
    const std::vector<PhysicalRect>& monitors;
    bool expected;
  };
  const Case cases[] = {
      {"inside the first", {100, 100, 800, 600}, side_by_side, true},
      {"wholly on the second", {2500, 300, 800, 600}, side_by_side, true},
      {"straddling both", {1500, 300, 800, 600}, side_by_side, true},
      {"right of both", {4480, 0, 800, 600}, side_by_side, false},
      {"below both", {0, 1440, 800, 600}, side_by_side, false},
      {"in the gap below the smaller one", {100, 1100, 800, 200}, side_by_side, false},
      {"only the bottom-left corner in the gap's neighbour",
       {1000, 1100, 800, 200},
       side_by_side,
       false},
      {"on the one above", {300, -1000, 800, 600}, stacked, true},
      {"above the one above", {300, -2100, 800, 600}, stacked, false},
      {"only the bottom corners on the one above", {300, -1740, 800, 400}, stacked, true},
      {"on a monitor left of the origin", {-2000, -100, 800, 600}, negative, true},
      {"left of everything", {-3400, 0, 800, 600}, negative, false},
      // A monitor covers its left and top edges, not its right and bottom ones.
      {"top-left corner exactly on the right edge",
       {1920, 0, 800, 600},
       {{0, 0, 1920, 1080}},
       false},
      {"top-right corner exactly on the left edge",
       {-800, 0, 800, 600},
       {{0, 0, 1920, 1080}},
       true},
      {"bottom-left corner exactly on the top edge",
       {0, -600, 800, 600},
       {{0, 0, 1920, 1080}},
       true},
      {"top-left corner exactly on the bottom edge",
       {0, 1080, 800, 600},
       {{0, 0, 1920, 1080}},
       false},
      {"corners around a monitor smaller than the window",
       {-10, -10, 3000, 3000},
       {{0, 0, 1920, 1080}},
       false},
      {"no monitors", {0, 0, 800, 600}, {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(any_corner_on_a_monitor(c.area, c.monitors), c.expected) << c.what;
  }
}

// A window that does what it is asked at once and logs the requests. `on_request` runs after each
// placement request, the way a window system may report a change while the request is handled.
class ScriptedWindow final : public Window, public WebView {
 public:
  explicit ScriptedWindow(std::string label) : label_(std::move(label)) {}

  PhysicalPosition position{10, 20};
  PhysicalSize size{1280, 800};
  bool maximized = false, minimized = false, fullscreen = false, decorated = true;
  std::vector<PhysicalRect> screens = std::vector(1, PhysicalRect{0, 0, 1920, 1080});
  bool knows_position = true;  // false as on Wayland, where the compositor places windows
  std::vector<std::string> log;
  std::function<void()> on_request;

  const std::string& label() const override { return label_; }
  void show() override {}
  void hide() override {}
  void unminimize() override {}
  void set_focus() override {}
  void close() override {}
  WebView& webview() override { return *this; }
  bool is_visible() const override { return true; }
  bool is_minimized() const override { return minimized; }
  bool is_focused() const override { return false; }
  WindowGeometry inner_geometry() const override { return {}; }
  void minimize() override {}
  int scale_factor() const override { return 1; }
  PhysicalPosition outer_position() const override { return position; }
  PhysicalSize inner_size() const override { return size; }
  bool is_maximized() const override { return maximized; }
  bool is_fullscreen() const override { return fullscreen; }
  bool is_decorated() const override { return decorated; }
  bool is_resizable() const override { return true; }
  bool position_known() const override { return knows_position; }
  std::vector<PhysicalRect> monitors() const override { return screens; }
  void set_outer_position(PhysicalPosition p) override {
    position = p;
    requested("position " + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  void set_inner_size(PhysicalSize s) override {
    size = s;
    requested("size " + std::to_string(s.width) + "x" + std::to_string(s.height));
  }
  void set_decorations(bool d) override {
    decorated = d;
    requested(d ? "decorated" : "undecorated");
  }
  // Maximised in two steps, as a window manager may report it.
  void maximize() override {
    maximized = true;
    position = {-1, -1};
    size = {1920, 1050};
    if (on_request) on_request();
    position = {0, 0};
    requested("maximize");
  }
  void unmaximize() override {}
  void set_fullscreen(bool f) override {
    fullscreen = f;
    requested(f ? "fullscreen" : "windowed");
  }

  std::string current_url() const override { return {}; }
  void navigate(const std::string&) override {}
  void reload() override {}
  void evaluate_script(const std::string&, std::function<void(ScriptResult)>) override {}
  void set_zoom(double) override {}

 private:
  void requested(std::string what) {
    log.push_back(std::move(what));
    if (on_request) on_request();
  }
  std::string label_;
};

const WindowEvent GEOMETRY{WindowEventKind::GeometryChanged};

// The facility as it starts with `saved` in its file (or with no file).
class WindowStateRules : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::unique_ptr<WindowStates> start(std::optional<SavedWindowState> saved) {
    dir_ = std::filesystem::temp_directory_path() /
           ("tidewell-window-state-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    auto path = dir_ / ".window-state.json";
    if (saved) {
      EXPECT_TRUE(save_window_states(path, {{"main", *saved}}));
    }
    return std::make_unique<WindowStates>(path, std::vector<std::string>{"main"});
  }

 private:
  std::filesystem::path dir_;
};

TEST_F(WindowStateRules, RestoreAppliesTheSavedStateInOrder) {
  struct Case {
    const char* what;
    SavedWindowState saved;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a window on the monitor",
       {1000, 700, 300, 200, 0, 0, false, true, true, false},
       {"decorated", "position 300,200", "size 1000x700", "windowed"}},
      {"a maximised window goes back to its place from before",
       {1000, 700, 0, 0, 300, 200, true, true, true, false},
       {"decorated", "position 300,200", "size 1000x700", "maximize", "windowed"}},
      {"a place on no monitor is left to the window manager",
       {1000, 700, 5000, 5000, 0, 0, false, true, false, true},
       {"undecorated", "size 1000x700", "fullscreen"}},
      {"the far corner alone is on the monitor",
       {1000, 700, -999, -699, 0, 0, false, true, true, false},
       {"decorated", "position -999,-699", "size 1000x700", "windowed"}},
      {"the default state is nothing saved", SavedWindowState{}, {}},
  };
  for (const auto& c : cases) {
    auto states = start(c.saved);
    ScriptedWindow window("main");
    states->window_created(window);
    EXPECT_TRUE(window.log.empty()) << c.what << ": restored before the application asked";
    states->restore(window);
    EXPECT_EQ(window.log, c.expected) << c.what;
  }
}

TEST_F(WindowStateRules, FirstRunRecordsTheWindowAsItIs) {
  auto states = start(std::nullopt);
  ScriptedWindow window("main");
  states->window_created(window);
  EXPECT_EQ(states->record("main"), SavedWindowState{});
  states->restore(window);
  EXPECT_TRUE(window.log.empty());
  EXPECT_EQ(states->record("main"),
            (SavedWindowState{1280, 800, 10, 20, 0, 0, false, true, true, false}));

  // Another window is restored (here: recorded) as soon as it exists.
  ScriptedWindow other("other");
  states->window_created(other);
  EXPECT_EQ(states->record("other"),
            (SavedWindowState{1280, 800, 10, 20, 0, 0, false, true, true, false}));
}

TEST_F(WindowStateRules, MovesAndResizesDuringARestoreAreNotRecorded) {
  const SavedWindowState saved{1000, 700, 300, 200, 290, 190, false, true, true, false};
  auto states = start(saved);
  ScriptedWindow window("main");
  states->window_created(window);
  window.on_request = [&] { states->window_event(window, GEOMETRY); };
  states->restore(window);
  EXPECT_EQ(states->record("main"), saved);

  // Afterwards they are.
  window.set_outer_position({400, 250});
  EXPECT_EQ(states->record("main"),
            (SavedWindowState{1000, 700, 400, 250, 300, 200, false, true, true, false}));
}

TEST_F(WindowStateRules, WindowEventsKeepTheLastPlaceAndTheSizeBeforeMaximising) {
  auto states = start(SavedWindowState{1000, 700, 300, 200, 300, 200, false, true, true, false});
  ScriptedWindow window("main");
  states->window_created(window);
  states->restore(window);
  window.on_request = [&] { states->window_event(window, GEOMETRY); };

  window.set_inner_size({1100, 750});  // a resize alone does not shift the place
  window.set_outer_position({320, 210});
  EXPECT_EQ(states->record("main"),
            (SavedWindowState{1100, 750, 320, 210, 300, 200, false, true, true, false}));

  window.maximize();  // the moves are recorded, the maximised size is not
  EXPECT_EQ(states->record("main"),
            (SavedWindowState{1100, 750, 0, 0, 320, 210, true, true, true, false}));

  window.minimized = true;  // nothing of a minimised window
  window.position = {-32000, -32000};
  states->window_event(window, GEOMETRY);
  window.minimized = false;
  window.position = {0, 0};

  // Closing refreshes flags; a maximised window keeps its size and place from before.
  bool prevent = false;
  states->window_event(window, WindowEvent{WindowEventKind::CloseRequested, &prevent});
  EXPECT_EQ(states->record("main"),
            (SavedWindowState{1100, 750, 0, 0, 320, 210, true, true, true, false}));

  // An undecorated window counts as not maximised for resizes.
  window.decorated = false;
  states->window_event(window, GEOMETRY);
  EXPECT_EQ(states->record("main")->width, 1920u);

  // A frame parked off every monitor while minimised is still there in the first events after the
  // window is restored: no move, neither there nor back.
  window.maximized = false;
  window.decorated = true;
  window.position = {320, 210};
  window.size = {1100, 750};
  states->window_event(window, GEOMETRY);
  for (PhysicalPosition place : {PhysicalPosition{1033, 1920}, PhysicalPosition{320, 210}}) {
    window.position = place;
    states->window_event(window, GEOMETRY);
  }
  EXPECT_EQ(states->record("main"),
            (SavedWindowState{1100, 750, 320, 210, 320, 210, false, true, true, false}));
}

// Where a window cannot know its place, the place on record (say, from an X11 session) is neither
// applied nor replaced by what the window reports; everything else works as usual.
TEST_F(WindowStateRules, WithoutAKnownPositionThePlaceOnRecordStays) {
  const SavedWindowState x11{1000, 700, 300, 200, 280, 190, false, true, true, false};
  auto states = start(x11);
  ScriptedWindow window("main");
  window.knows_position = false;
  window.position = {26, 23};  // what GTK says on Wayland: its shadow's margin
  states->window_created(window);
  states->restore(window);
  EXPECT_EQ(window.log, (std::vector<std::string>{"decorated", "size 1000x700", "windowed"}));

  window.on_request = [&] { states->window_event(window, GEOMETRY); };
  window.set_inner_size({1100, 750});
  window.maximize();
  bool prevent = false;
  states->window_event(window, WindowEvent{WindowEventKind::CloseRequested, &prevent});
  EXPECT_EQ(states->record("main"),
            (SavedWindowState{1100, 750, 300, 200, 280, 190, true, true, true, false}));

  // A first run there records no place at all.
  auto fresh = start(std::nullopt);
  ScriptedWindow first("main");
  first.knows_position = false;
  fresh->window_created(first);
  fresh->restore(first);
  EXPECT_EQ(fresh->record("main"),
            (SavedWindowState{1280, 800, 0, 0, 0, 0, false, true, true, false}));
}

}  // namespace
}  // namespace tidewell::shell
