// The main window reopens where it was: the real application in a real window, under a real
// window manager on a private display, with the state file in a private configuration folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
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

// What one run of the application shows of the main window.
struct Observed {
  std::optional<SavedWindowState> record_at_start;  // right after the setup step
  bool maximized_when_shown = false;
  int scale = 0;
  // Once the window has settled after `act`:
  PhysicalPosition position;
  PhysicalSize size;
  std::optional<SavedWindowState> record;
};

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

  // Runs the application until its window has settled, lets `act` do something with the window,
  // waits for it to settle again (unless it is hidden now) and quits.
  Observed run(const std::function<void(shell::Window&)>& act = {}) const {
    Observed seen;
    int status = run_app(config(), [&](const shell::AppHandle& app) {
      seen.record_at_start = record(app);
      auto window = app.get_window(MAIN_WINDOW);
      ASSERT_TRUE(window && settled(*window));
      seen.maximized_when_shown = window->is_maximized();
      seen.scale = window->scale_factor();
      if (act) {
        act(*window);
        if (window->is_visible()) {
          ASSERT_TRUE(settled(*window));
        }
      }
      seen.position = window->outer_position();
      seen.size = window->inner_size();
      seen.record = record(app);
    });
    EXPECT_EQ(status, 0);
    return seen;
  }

  LoopbackServer site;
  std::filesystem::path path;
};

TEST_F(WindowStateTest, FirstRunRecordsTheWindowAndQuitWritesItsRealGeometry) {
  Observed seen = run();
  ASSERT_TRUE(seen.record_at_start);
  EXPECT_EQ(seen.record_at_start->width, 1280u);
  EXPECT_EQ(seen.record_at_start->height, 800u);
  EXPECT_EQ(seen.size, (PhysicalSize{1280, 800}));

  auto state = saved();
  ASSERT_TRUE(state) << "no state file at " << path;
  EXPECT_EQ(*state, (SavedWindowState{1280, 800, seen.position.x, seen.position.y, state->prev_x,
                                      state->prev_y, false, true, true, false}));
}

// Something other than a file at the path (a FIFO would block the start for ever, /dev/zero would
// fill memory) counts as no saved state, and quitting puts the file there.
TEST_F(WindowStateTest, StatePathThatIsNoRegularFileIsNoSavedStateAndGetsTheFileAtQuit) {
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }},
  };
  for (const auto& [what, make] : cases) {
    std::filesystem::remove(path);
    std::filesystem::create_directories(path.parent_path());
    make();
    Observed seen = run();
    EXPECT_EQ(seen.size, (PhysicalSize{1280, 800})) << what;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << what;
    EXPECT_TRUE(saved()) << what;
  }
}

TEST_F(WindowStateTest, SavedPlaceIsRestoredBeforeTheWindowIsFirstShown) {
  // prev_x/prev_y would change with any move: a window first shown elsewhere and then moved to
  // its place would leave its first place there.
  const SavedWindowState place{1000, 700, 300, 200, 290, 190, false, true, true, false};
  save(place);
  Observed seen = run();
  EXPECT_EQ(seen.position, (PhysicalPosition{300, 200}));
  EXPECT_EQ(seen.size, (PhysicalSize{1000, 700}));
  EXPECT_EQ(seen.record, place);
  EXPECT_EQ(saved(), place);
}

TEST_F(WindowStateTest, MaximisedAtQuitComesBackMaximisedOverItsFormerPlace) {
  save({1000, 700, 300, 200, 300, 200, false, true, true, false});
  Observed seen = run([](shell::Window& window) {
    window.maximize();
    ASSERT_TRUE(wait_until([&] { return window.is_maximized(); }));
  });
  EXPECT_EQ(saved(), (SavedWindowState{1000, 700, seen.position.x, seen.position.y, 300, 200, true,
                                       true, true, false}));

  // The next start: maximised at once, with the former place and size underneath.
  seen = run([](shell::Window& window) {
    window.unmaximize();
    ASSERT_TRUE(wait_until([&] { return !window.is_maximized(); }));
  });
  EXPECT_TRUE(seen.maximized_when_shown);
  EXPECT_EQ(seen.position, (PhysicalPosition{300, 200}));
  EXPECT_EQ(seen.size, (PhysicalSize{1000, 700}));
}

TEST_F(WindowStateTest, ClosedWindowIsSavedAsItWasWhenClosed) {
  save({1000, 700, 300, 200, 300, 200, false, true, true, false});
  run([](shell::Window& window) {
    window.set_outer_position({420, 310});
    window.set_inner_size({1100, 720});
    ASSERT_TRUE(wait_until([&] { return window.outer_position() == PhysicalPosition{420, 310}; }));
    ASSERT_TRUE(settled(window));
    window.close();  // hides it
    ASSERT_TRUE(wait_until([&] { return !window.is_visible(); }));
  });
  EXPECT_EQ(saved(), (SavedWindowState{1100, 720, 420, 310, 300, 200, false, true, true, false}));
}

// Openbox parks a minimised window's frame below the screen, and the first events after the
// window comes back still find it there: that place was recorded as a move and then became
// prev_x/prev_y ("prev_y": 1920 on a 1920 x 1080 screen).
TEST_F(WindowStateTest, MinimisingAndRestoringRecordsNoPlaceWhereTheWindowNeverWas) {
  save({1000, 700, 300, 200, 300, 200, false, true, true, false});
  Observed seen = run([](shell::Window& window) {
    window.set_outer_position({500, 300});
    ASSERT_TRUE(wait_until([&] { return window.outer_position() == PhysicalPosition{500, 300}; }));
    ASSERT_TRUE(settled(window));
    window.minimize();
    ASSERT_TRUE(wait_until([&] { return window.is_minimized(); }));
    const std::vector<shell::PhysicalRect> screen = {{0, 0, 1920, 1080}};
    ASSERT_TRUE(wait_until([&] {
      auto p = window.outer_position();
      return !shell::any_corner_on_a_monitor({p.x, p.y, 1000, 700}, screen);
    })) << "openbox no longer parks a minimised frame off the screen";
    // As a second launch brings it back.
    window.unminimize();
    window.show();
    window.set_focus();
    ASSERT_TRUE(wait_until([&] { return !window.is_minimized(); }));
  });
  EXPECT_EQ(seen.position, (PhysicalPosition{500, 300}));
  const SavedWindowState expected{1000, 700, 500, 300, 300, 200, false, true, true, false};
  EXPECT_EQ(seen.record, expected);
  EXPECT_EQ(saved(), expected);
}

TEST_F(WindowStateTest, PlaceOnNoMonitorIsLeftToTheWindowManagerButTheSizeIsKept) {
  save({1000, 700, 5000, 4000, 5000, 4000, false, true, true, false});
  Observed seen = run();
  EXPECT_EQ(seen.size, (PhysicalSize{1000, 700}));
  EXPECT_TRUE(shell::any_corner_on_a_monitor({seen.position.x, seen.position.y, 1000, 700},
                                             std::vector{shell::PhysicalRect{0, 0, 1920, 1080}}))
      << seen.position.x << "," << seen.position.y;
}

TEST_F(WindowStateTest, NumbersBeyondWhatTheWindowSystemCarriesAreSurvived) {
  // A far corner on the monitor, so the place is applied; sizes that X11's 16 bits would wrap to 0.
  save({2147483748u, 131072, -2147483648, 100, 0, 0, false, true, true, false});
  Observed seen = run();
  EXPECT_GT(seen.size.width, 0);
  EXPECT_GT(seen.size.height, 0);
  EXPECT_TRUE(saved());
}

// Its own CTest entry runs it with GDK_SCALE=2.
TEST_F(WindowStateTest, AtScaleTwoTheNumbersArePhysicalPixels) {
  const char* scale = std::getenv("GDK_SCALE");
  if (!scale || std::string(scale) != "2") GTEST_SKIP() << "needs GDK_SCALE=2";

  Observed seen = run();
  EXPECT_EQ(seen.scale, 2);
  ASSERT_TRUE(seen.record_at_start);
  EXPECT_EQ(seen.record_at_start->width, 2560u);
  EXPECT_EQ(seen.record_at_start->height, 1600u);
  auto state = saved();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->width, 2560u);
  EXPECT_EQ(state->height, 1600u);
  EXPECT_EQ(state->x, seen.position.x);
  EXPECT_EQ(state->y, seen.position.y);
  EXPECT_EQ(state->x % 2, 0);
  EXPECT_EQ(state->y % 2, 0);

  // Physical numbers in the file come back as the same physical numbers.
  const SavedWindowState place{2000, 1400, 600, 400, 600, 400, false, true, true, false};
  save(place);
  seen = run();
  EXPECT_EQ(seen.position, (PhysicalPosition{600, 400}));
  EXPECT_EQ(seen.size, (PhysicalSize{2000, 1400}));
  EXPECT_EQ(saved(), place);
}

}  // namespace
}  // namespace tidewell

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(
      std::make_unique<tidewell::testing::WindowManagerDisplay>().release());
  return RUN_ALL_TESTS();
}
