// The application at home on a GNOME Wayland desktop: headless mutter with no X server, where a
// window comes forward only for a request that shows the activation token of a user's action, and
// where a window can neither learn nor choose its place on the screen. Each test process has a
// desktop of its own; another application's window (tidewell_test_token_window) covers ours and
// mints tokens from keys typed into it, as a launcher or browser does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "app_driver.h"
#include "desktop_stand_ins.h"
#include "http_server.h"
#include "lib/config.h"
#include "mutter_display.h"
#include "process.h"
#include "shell/activation_token.h"
#include "shell/single_instance.h"
#include "shell/window_state.h"

namespace tidewell {
namespace {

using namespace testing;

class WaylandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY") == nullptr) << "an X display is in reach";
    use_private_user_dirs();
    site.route("/manager", "<!DOCTYPE html><title>Manager</title>");
    site.route("/callback", "<!DOCTYPE html><title>Callback</title>");
  }
  void TearDown() override { ::unlink(shell::single_instance_socket_path(identifier).c_str()); }

  // A second launch as the desktop starts it, with the launch's token in XDG_ACTIVATION_TOKEN
  // (none when empty). It must be done before it would open a display.
  ProcessResult second_launch(std::vector<std::string> arguments, const std::string& token) {
    arguments.insert(arguments.begin(), TEST_APP_PATH);
    return run_process(arguments, {{"TIDEWELL_TEST_IDENTIFIER", identifier},
                                   {"TIDEWELL_TEST_SITE", site.url("/")},
                                   {"XDG_ACTIVATION_TOKEN", token},
                                   {"DESKTOP_STARTUP_ID", ""},
                                   {"WAYLAND_DISPLAY", ""}});
  }

  // Waits until the main window has the keyboard focus: at the start, and so on.
  static bool focused(const shell::AppHandle& app, std::chrono::milliseconds timeout = 30s) {
    auto window = app.get_window(MAIN_WINDOW);
    return wait_until([&] { return window->is_focused(); }, timeout);
  }

  // Opens another application's window over the main window; it takes the focus.
  static std::unique_ptr<TokenWindow> cover(const shell::AppHandle& app) {
    EXPECT_TRUE(focused(app)) << "the main window never had the keyboard";
    auto window = std::make_unique<TokenWindow>(TOKEN_WINDOW_PATH);
    EXPECT_TRUE(window->wait_until_active(true));
    auto main = app.get_window(MAIN_WINDOW);
    EXPECT_TRUE(wait_until([&] { return !main->is_focused(); }));
    return window;
  }

  std::string token_file() const {
    return *shell::activation_token_path(identifier, shell::process_env);
  }

  LoopbackServer site;
  std::string identifier = test_identifier();
};

TEST_F(WaylandTest, SecondLaunchWithTheLaunchersTokenComesForward) {
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    auto launcher = cover(app);
    const std::string token = launcher->mint_token(MutterDesktop::display());
    ASSERT_FALSE(token.empty()) << "the launcher's window could not mint a token";
    const auto minted = std::chrono::steady_clock::now();

    const auto launch = second_launch({}, token);
    EXPECT_EQ(launch.exit_status, 0);
    const auto handed_off = std::chrono::steady_clock::now() - minted;
    EXPECT_TRUE(focused(app)) << "the covered window did not come forward; the launch took "
                              << launch.elapsed.count() / 1000 << " ms and ended "
                              << handed_off.count() / 1000000 << " ms after the token was minted";
    EXPECT_TRUE(launcher->wait_until_active(false));
    // The copy left for an instance of an older build goes once the hand-off is acted on, which
    // is after the launch has ended.
    EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(token_file()); }))
        << "the token outlived its hand-off";
  });
  EXPECT_EQ(status, 0);
}

// The control case: the compositor does enforce the rule, so the case above proves something.
TEST_F(WaylandTest, SecondLaunchWithoutATokenLeavesTheWindowBehind) {
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    auto other = cover(app);

    // A callback among the arguments shows when the hand-off has been acted on.
    EXPECT_EQ(second_launch({"tidewell-desktop://callback?code=none"}, "").exit_status, 0);
    ASSERT_TRUE(wait_for_page(app, site.url("/callback")));
    EXPECT_FALSE(focused(app, 2s)) << "the window came forward without a token";
    EXPECT_TRUE(other->wait_until_active(true));
  });
  EXPECT_EQ(status, 0);
}

TEST_F(WaylandTest, SignInCallbackFromAFocusedBrowserLoadsTheCallbackPageAndComesForward) {
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    auto browser = cover(app);
    const std::string token = browser->mint_token(MutterDesktop::display());
    ASSERT_FALSE(token.empty());

    EXPECT_EQ(
        second_launch({"tidewell-desktop://callback?code=signed-in&state=s"}, token).exit_status,
        0);
    EXPECT_TRUE(wait_for_page(app, site.url("/callback?code=signed-in")));
    EXPECT_TRUE(focused(app)) << "the callback page stayed behind the browser";
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(site.requests().back(), "/callback?code=signed-in");
}

// The browser and the file manager are launched with the display's launch context, so that one
// already running comes forward too: each gets a token of its own.
TEST_F(WaylandTest, LinksAndRevealedDownloadsHandTheLaunchContextOn) {
  RecordingHandler browser;
  const auto folder = use_private_download_folder();
  FileManagerStandIn file_manager;
  LoopbackServer other;  // another origin: its pages open in the browser
  other.route("/page", "<!DOCTYPE html><p>elsewhere");
  site.route("/manager/report.pdf",
             Response{200,
                      "application/octet-stream",
                      "report",
                      {{"Content-Disposition", "attachment; filename=\"report.pdf\""}}});
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    auto& view = app.get_window(MAIN_WINDOW)->webview();
    view.navigate(other.url("/page"));
    EXPECT_TRUE(browser.wait_for(other.url("/page")));
    view.navigate(site.url("/manager/report.pdf"));
    EXPECT_TRUE(wait_until([&] { return !file_manager.shown().empty(); }));
  });
  EXPECT_EQ(status, 0);
  auto tokens = browser.launch_tokens();
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_NE(tokens[0], "") << "the browser was launched without a token";
  auto ids = file_manager.startup_ids();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_NE(ids[0], "") << "ShowItems had no startup id";
  EXPECT_EQ(file_manager.shown()[0], file_uri(folder / "report.pdf"));
}

// A Wayland client can neither read nor set its place: the place an X11 session recorded stays in
// the file; the size, maximised and the rest work as on X11.
TEST_F(WaylandTest, WindowStateKeepsTheX11PlaceAndRestoresTheSize) {
  const auto path = *shell::window_state_path(identifier);
  shell::SavedWindowState x11;
  x11.width = 1000;
  x11.height = 700;
  x11.x = 200;
  x11.y = 120;
  x11.prev_x = 180;
  x11.prev_y = 100;
  ASSERT_TRUE(shell::save_window_states(path, {{std::string(MAIN_WINDOW), x11}}));
  auto saved = [&] { return shell::load_window_states(path).at(std::string(MAIN_WINDOW)); };

  shell::PhysicalSize restored;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    auto window = app.get_window(MAIN_WINDOW);
    ASSERT_TRUE(focused(app));
    restored = window->inner_size();
    window->set_inner_size({1100, 720});
    EXPECT_TRUE(wait_until([&] { return window->inner_size() == shell::PhysicalSize{1100, 720}; }));
    window->maximize();
    EXPECT_TRUE(wait_until([&] { return window->is_maximized(); }));
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(restored, (shell::PhysicalSize{1000, 700}));
  auto after = saved();
  EXPECT_EQ(after.width, 1100u);
  EXPECT_EQ(after.height, 720u);
  EXPECT_TRUE(after.maximized);
  EXPECT_EQ(after.x, 200);
  EXPECT_EQ(after.y, 120);
  EXPECT_EQ(after.prev_x, 180);
  EXPECT_EQ(after.prev_y, 100);

  // Back maximised, and nothing changes the place on the way out either.
  bool maximized = false;
  status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    auto window = app.get_window(MAIN_WINDOW);
    ASSERT_TRUE(focused(app));
    maximized = wait_until([&] { return window->is_maximized(); });
    window->unmaximize();
    EXPECT_TRUE(wait_until([&] { return window->inner_size() == shell::PhysicalSize{1100, 720}; }));
  });
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(maximized);
  after = saved();
  EXPECT_FALSE(after.maximized);
  EXPECT_EQ(after.width, 1100u);
  EXPECT_EQ(after.height, 720u);
  EXPECT_EQ(after.x, 200);
  EXPECT_EQ(after.y, 120);
}

}  // namespace
}  // namespace tidewell

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new tidewell::testing::MutterDesktop);
  return RUN_ALL_TESTS();
}
