// The main window reopens where it was: the real application in a real window, under a real
// window manager on a private display, with the state file in a private configuration folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app_driver.h"
#include "http_server.h"
#include "lib/config.h"
#include "shell/window_state.h"
#include "window_manager.h"

namespace tidewell {
namespace {

using namespace testing;
using shell::PhysicalPosition;
using shell::PhysicalSize;
using shell::SavedWindowState;

class WindowStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_private_user_dirs();
    site.route("/manager", "<!DOCTYPE html><title>Manager</title><p>manager</p>");
    path = *shell::window_state_path(config().identifier);
  }

  shell::Config config() const { return loopback_config(site.url("/")); }

  void save(const SavedWindowState& state) const {
    ASSERT_TRUE(shell::save_window_states(path, {{std::string(MAIN_WINDOW), state}}));
  }

  std::optional<SavedWindowState> saved() const {
    auto states = shell::load_window_states(path);
    auto it = states.find(MAIN_WINDOW);
    if (it == states.end()) return std::nullopt;
    return it->second;
  }

  LoopbackServer site;
  std::filesystem::path path;
};

std::optional<SavedWindowState> record(const shell::AppHandle& app) {
  auto states = app.state().try_get<shell::WindowStates>();
  return states ? states->record(MAIN_WINDOW) : std::nullopt;
}

// Waits until the window is shown and the window manager has stopped moving it.
bool settled(shell::Window& window) {
  if (!wait_until([&] { return window.is_visible(); })) return false;
  PhysicalPosition position;
  PhysicalSize size;
  int quiet = 0;
  return wait_until([&] {
    auto p = window.outer_position();
    auto s = window.inner_size();
    quiet = (p == position && s == size) ? quiet + 1 : 0;
    position = p;
    size = s;
    return quiet >= 6;  // 300 ms without a change
  });
}

TEST_F(WindowStateTest, FirstRunRecordsTheWindowAndQuitWritesItsRealGeometry) {
  std::optional<SavedWindowState> at_start;
  PhysicalPosition position;
  PhysicalSize size;
  int status = run_app(config(), [&](const shell::AppHandle& app) {
    at_start = record(app);
    auto window = app.get_window(MAIN_WINDOW);
    ASSERT_TRUE(window && settled(*window));
    position = window->outer_position();
    size = window->inner_size();
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(at_start);
  EXPECT_EQ(at_start->width, 1280u);
  EXPECT_EQ(at_start->height, 800u);
  EXPECT_EQ(size, (PhysicalSize{1280, 800}));

  auto state = saved();
  ASSERT_TRUE(state) << "no state file at " << path;
  EXPECT_EQ(state->width, 1280u);
  EXPECT_EQ(state->height, 800u);
  EXPECT_EQ(state->x, position.x);
  EXPECT_EQ(state->y, position.y);
  EXPECT_FALSE(state->maximized);
  EXPECT_TRUE(state->decorated);
  EXPECT_FALSE(state->fullscreen);
  EXPECT_TRUE(state->visible);
}

TEST_F(WindowStateTest, SavedPlaceIsRestoredBeforeTheWindowIsFirstShown) {
  // prev_x/prev_y would change with any move: a window first shown elsewhere and then moved to
  // its place would leave its first place there.
  save({1000, 700, 300, 200, 290, 190, false, true, true, false});
  std::optional<SavedWindowState> after;
  PhysicalPosition position;
  PhysicalSize size;
  run_app(config(), [&](const shell::AppHandle& app) {
    auto window = app.get_window(MAIN_WINDOW);
    ASSERT_TRUE(window && settled(*window));
    position = window->outer_position();
    size = window->inner_size();
    after = record(app);
  });
  EXPECT_EQ(position, (PhysicalPosition{300, 200}));
  EXPECT_EQ(size, (PhysicalSize{1000, 700}));
  EXPECT_EQ(after, (SavedWindowState{1000, 700, 300, 200, 290, 190, false, true, true, false}));
  EXPECT_EQ(saved(), after);
}

TEST_F(WindowStateTest, MaximisedAtQuitComesBackMaximisedOverItsFormerPlace) {
  save({1000, 700, 300, 200, 300, 200, false, true, true, false});
  PhysicalPosition maximised_at;
  run_app(config(), [&](const shell::AppHandle& app) {
    auto window = app.get_window(MAIN_WINDOW);
    ASSERT_TRUE(window && settled(*window));
    window->maximize();
    ASSERT_TRUE(wait_until([&] { return window->is_maximized(); }));
    ASSERT_TRUE(settled(*window));
    maximised_at = window->outer_position();
  });
  auto state = saved();
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, (SavedWindowState{1000, 700, maximised_at.x, maximised_at.y, 300, 200, true,
                                      true, true, false}));

  // The next start: maximised at once, with the former place and size underneath.
  bool maximized = false;
  PhysicalPosition position;
  PhysicalSize size;
  run_app(config(), [&](const shell::AppHandle& app) {
    auto window = app.get_window(MAIN_WINDOW);
    ASSERT_TRUE(window && settled(*window));
    maximized = window->is_maximized();
    window->unmaximize();
    ASSERT_TRUE(wait_until([&] { return !window->is_maximized(); }));
    ASSERT_TRUE(settled(*window));
    position = window->outer_position();
    size = window->inner_size();
  });
  EXPECT_TRUE(maximized);
  EXPECT_EQ(position, (PhysicalPosition{300, 200}));
  EXPECT_EQ(size, (PhysicalSize{1000, 700}));
}

TEST_F(WindowStateTest, ClosedWindowIsSavedAsItWasWhenClosed) {
  save({1000, 700, 300, 200, 300, 200, false, true, true, false});
  run_app(config(), [&](const shell::AppHandle& app) {
    auto window = app.get_window(MAIN_WINDOW);
    ASSERT_TRUE(window && settled(*window));
    window->set_outer_position({420, 310});
    window->set_inner_size({1100, 720});
    ASSERT_TRUE(wait_until([&] { return window->outer_position() == PhysicalPosition{420, 310}; }));
    ASSERT_TRUE(settled(*window));
    window->close();  // hides it
    ASSERT_TRUE(wait_until([&] { return !window->is_visible(); }));
  });
  EXPECT_EQ(saved(), (SavedWindowState{1100, 720, 420, 310, 300, 200, false, true, true, false}));
}

TEST_F(WindowStateTest, PlaceOnNoMonitorIsLeftToTheWindowManagerButTheSizeIsKept) {
  save({1000, 700, 5000, 4000, 5000, 4000, false, true, true, false});
  PhysicalPosition position;
  PhysicalSize size;
  run_app(config(), [&](const shell::AppHandle& app) {
    auto window = app.get_window(MAIN_WINDOW);
    ASSERT_TRUE(window && settled(*window));
    position = window->outer_position();
    size = window->inner_size();
  });
  EXPECT_EQ(size, (PhysicalSize{1000, 700}));
  EXPECT_TRUE(shell::any_corner_on_a_monitor({position.x, position.y, 1000, 700},
                                             std::vector{shell::PhysicalRect{0, 0, 1920, 1080}}))
      << position.x << "," << position.y;
}

// Its own CTest entry runs it with GDK_SCALE=2.
TEST_F(WindowStateTest, AtScaleTwoTheNumbersArePhysicalPixels) {
  const char* scale = std::getenv("GDK_SCALE");
  if (!scale || std::string(scale) != "2") GTEST_SKIP() << "needs GDK_SCALE=2";

  std::optional<SavedWindowState> at_start;
  PhysicalPosition position;
  run_app(config(), [&](const shell::AppHandle& app) {
    at_start = record(app);
    auto window = app.get_window(MAIN_WINDOW);
    ASSERT_TRUE(window && settled(*window));
    EXPECT_EQ(window->scale_factor(), 2);
    position = window->outer_position();
  });
  ASSERT_TRUE(at_start);
  EXPECT_EQ(at_start->width, 2560u);
  EXPECT_EQ(at_start->height, 1600u);
  auto state = saved();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->width, 2560u);
  EXPECT_EQ(state->height, 1600u);
  EXPECT_EQ(state->x, position.x);
  EXPECT_EQ(state->y, position.y);
  EXPECT_EQ(state->x % 2, 0);
  EXPECT_EQ(state->y % 2, 0);

  // Physical numbers in the file come back as the same physical numbers.
  save({2000, 1400, 600, 400, 600, 400, false, true, true, false});
  PhysicalSize size;
  run_app(config(), [&](const shell::AppHandle& app) {
    auto window = app.get_window(MAIN_WINDOW);
    ASSERT_TRUE(window && settled(*window));
    position = window->outer_position();
    size = window->inner_size();
  });
  EXPECT_EQ(position, (PhysicalPosition{600, 400}));
  EXPECT_EQ(size, (PhysicalSize{2000, 1400}));
  EXPECT_EQ(saved(), (SavedWindowState{2000, 1400, 600, 400, 600, 400, false, true, true, false}));
}

}  // namespace
}  // namespace tidewell

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(
      std::make_unique<tidewell::testing::WindowManagerDisplay>().release());
  return RUN_ALL_TESTS();
}
