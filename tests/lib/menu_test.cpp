// The View commands: the zoom ladder, and Reload, Reload Everything and zoom in the real
// application against a loopback site, chosen from the menu and from the keyboard.
#include <gtest/gtest.h>

#include <optional>

#include "app_driver.h"
#include "gtk_probe.h"
#include "http_server.h"
#include "lib/menu.h"
#include "lib/shared.h"
#include "offline/offline.h"

namespace tidewell {
namespace {

using namespace testing;

// Checks next_zoom by itself, then drives the View commands in the running application, either
// through handle_menu_event or with keys pressed in the web view. Effects are read from the page,
// the loopback site's request list and the shared zoom factor. The pages keep two kinds of state:
// a property on window disappears with a reload, while sessionStorage survives it, so the first
// shows that a reload happened and the second whether the page cancelled one. Values gathered
// inside the run_app lambda are mostly compared after it returns.
TEST(NextZoom, WalksTheLadderAndStopsAtItsEnds) {
  struct Walk {
    ZoomCommand command;
    std::vector<double> expected;  // from 1.0, one command at a time
  };
  // The last value of each row is repeated, so the sixth command checks that the factor stays at
  // 2.0 or 0.5 instead of leaving the ladder.
  for (const Walk& walk : {Walk{ZoomCommand::ZoomIn, {1.1, 1.25, 1.5, 1.75, 2.0, 2.0}},
                           Walk{ZoomCommand::ZoomOut, {0.9, 0.8, 0.75, 0.67, 0.5, 0.5}}}) {
    double factor = DEFAULT_ZOOM;
    for (double expected : walk.expected) {
      // Each result feeds the next step, and EXPECT_EQ compares doubles exactly, so next_zoom has
      // to return the listed value itself and not one that drifts through arithmetic.
      factor = next_zoom(factor, walk.command);
      EXPECT_EQ(factor, expected);
    }
  }
}

// The near misses show why a tolerance matters: zooming out from 0.6705 must give 0.5, where a
// plain search for the next lower step would stop at 0.67. Likewise 1.0 - 1e-12 zooms in to 1.1,
// not to 1.0. ActualSize gives 1.0 from wherever it starts.
TEST(NextZoom, StepsFromAnyFactor) {
  struct Case {
    double from;
    ZoomCommand command;
    double expected;
  };
  const Case cases[] = {
      {0.67, ZoomCommand::ZoomOut, 0.5},
      {0.67, ZoomCommand::ZoomIn, 0.75},
      // Within the tolerance of a step counts as that step.
      {0.6705, ZoomCommand::ZoomOut, 0.5},
      {0.6695, ZoomCommand::ZoomIn, 0.75},
      {1.0 - 1e-12, ZoomCommand::ZoomIn, 1.1},
      {2.0, ZoomCommand::ActualSize, 1.0},
      {0.5, ZoomCommand::ActualSize, 1.0},
      {1.0, ZoomCommand::ActualSize, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_zoom(c.from, c.command), c.expected)
        << "from " << c.from << " command " << int(c.command);
  }
}

// A page without a listener, and one whose listener cancels "tidewell:reload" and counts the
// events in the session's storage, which survives a reload; it also notes the Ctrl keys it sees.
void serve_site(LoopbackServer& site) {
  site.route("/manager", "<!DOCTYPE html><title>Manager</title><p>manager");
  // The key length test drops named keys such as "Control", whose names are longer than one
  // character, so only the letter or sign typed with Ctrl is appended.
  site.route("/manager/keeps",
             "<!DOCTYPE html><title>Keeps</title><script>"
             "addEventListener('tidewell:reload', e => { e.preventDefault();"
             " sessionStorage.cancelled = Number(sessionStorage.cancelled || 0) + 1; });"
             "addEventListener('keydown', e => { if (e.ctrlKey && e.key.length == 1)"
             " sessionStorage.keys = (sessionStorage.keys || '') + e.key; });"
             "</script><p>keeps");
}

// Targets are compared whole, so a count for "/manager" leaves out "/manager/keeps".
std::size_t requests_for(const LoopbackServer& site, const std::string& target) {
  auto all = site.requests();
  return std::ranges::count(all, target);
}

// Chooses the View command as a click on its menu item does.
void choose(const shell::AppHandle& app, std::string id) {
  // The closure holds copies of app and id, so it does not depend on this function's parameters
  // staying alive.
  on_main(app, [app, id] { handle_menu_event(app, id); });
}

// Marks the page so that a reload shows: the mark is gone once the page has loaded afresh.
void mark(const shell::AppHandle& app) {
  evaluate(app, "window.mark = 1");
}
// Needs a mark() call before the command. The URL is the same before and after a reload, so the
// mark has to vanish first; only then does waiting for the page mean the new load. If the mark
// never goes, the result is false without that second wait.
bool reloaded(const shell::AppHandle& app, const std::string& url) {
  return wait_until([&] { return evaluate(app, "window.mark") == "undefined"; }) &&
         wait_for_page(app, url);
}

// Storage holds strings and lacks the key until the first event; Number and the fallback turn both
// cases into a bare number, "0" or "1" in the result.
constexpr const char* CANCELLED = "Number(sessionStorage.cancelled || 0)";

class MenuCommandTest : public ::testing::Test {
 protected:
  // The server sits in an optional so that a test can destroy it midway. site_url is a separate
  // string, usable without asking the server again.
  void SetUp() override {
    use_private_user_dirs();
    site.emplace();
    serve_site(*site);
    site_url = site->url("/");
  }
  std::optional<LoopbackServer> site;
  std::string site_url;
};

TEST_F(MenuCommandTest, ReloadAsksThePageWhichMayKeepItself) {
  std::string cancelled, kept_mark;
  bool plain_reloaded = false;
  int status = run_app(loopback_config(site_url), [&](const shell::AppHandle& app) {
    auto window = app.get_window("main");
    window->webview().navigate(site->url("/manager/keeps"));
    ASSERT_TRUE(wait_for_page(app, site->url("/manager/keeps")));
    mark(app);
    choose(app, "reload");
    // Waiting for the count proves that the listener has run before the mark is read; otherwise a
    // mark still present could just mean that the command had not arrived.
    ASSERT_TRUE(wait_until([&] { return evaluate(app, CANCELLED) == "1"; }));
    kept_mark = evaluate(app, "window.mark");

    window->webview().navigate(site->url("/manager"));
    ASSERT_TRUE(wait_for_page(app, site->url("/manager")));
    mark(app);
    choose(app, "reload");
    plain_reloaded = reloaded(app, site->url("/manager"));
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(kept_mark, "1");
  EXPECT_TRUE(plain_reloaded);
  // The one request is the navigation above; a reload that went ahead would have added a second.
  EXPECT_EQ(requests_for(*site, "/manager/keeps"), 1u) << "the cancelled reload did not happen";
}

TEST_F(MenuCommandTest, ReloadEverythingReloadsWhateverThePageSaysOrShowsTheOfflinePage) {
  bool reloaded_up = false;
  std::string events_after_reload, offline_shown;
  int status = run_app(loopback_config(site_url), [&](const shell::AppHandle& app) {
    app.get_window("main")->webview().navigate(site->url("/manager/keeps"));
    ASSERT_TRUE(wait_for_page(app, site->url("/manager/keeps")));
    mark(app);
    choose(app, "reload-all");
    reloaded_up = reloaded(app, site->url("/manager/keeps"));
    // The count outlives the reload, so "0" on the fresh page means that the old page cancelled
    // nothing either.
    events_after_reload = evaluate(app, CANCELLED);

    // From here on site is empty and must not be dereferenced.
    site.reset();  // the site goes down
    choose(app, "reload-all");
    ASSERT_TRUE(wait_for_page(app, "data:"));
    offline_shown = evaluate(app, "location.href");
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(reloaded_up);
  EXPECT_EQ(events_after_reload, "0") << "the page was not asked";
  EXPECT_EQ(offline_shown, "\"" + offline::offline_page_url().href() + "\"");
}

TEST_F(MenuCommandTest, BothReloadsRetryFromTheOfflinePage) {
  const std::string manager = site_url + "manager";
  int status = run_app(loopback_config(site_url), [&](const shell::AppHandle& app) {
    // Lets the start-up page finish first, so that its load cannot interfere with the navigation
    // in the loop.
    ASSERT_TRUE(wait_for_page(app, manager));
    for (const char* id : {"reload", "reload-all"}) {
      // Any data: document counts as the offline page.
      app.get_window("main")->webview().navigate("data:text/html,<p>offline");
      ASSERT_TRUE(wait_for_page(app, "data:")) << id;
      choose(app, id);
      EXPECT_TRUE(wait_for_page(app, manager)) << id << " went back to the site";
    }
  });
  EXPECT_EQ(status, 0);
}

TEST_F(MenuCommandTest, ZoomCommandsSetTheWebViewsZoomAndKeepTheFactor) {
  std::vector<std::pair<double, double>> seen;  // the view's zoom, the shared factor
  std::string page_width_ratio;
  int status = run_app(loopback_config(site_url), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site->url("/manager")));
    auto shared = app.state().try_get<Shared>();
    // Baseline width, taken before any zoom command.
    evaluate(app, "window.width1 = innerWidth");
    seen.emplace_back(web_view_zoom(app, "Tidewell", 1.0), shared->zoom.read());
    choose(app, "zoom-in");
    choose(app, "zoom-in");
    seen.emplace_back(web_view_zoom(app, "Tidewell", 1.25), shared->zoom.read());
    // The page lays out in fewer, larger CSS pixels.
    wait_until([&] {
      // At 1.25 a 1280 pixel wide view has an innerWidth of 1024, and 1280 / 1024 is 1.25. Two
      // decimals absorb the rounding to whole pixels. Assigning inside the condition keeps the
      // last reading for the expectation even if the wait gives up.
      return (page_width_ratio = evaluate(app, "(width1 / innerWidth).toFixed(2)")) == "\"1.25\"";
    });
    choose(app, "zoom-out");
    seen.emplace_back(web_view_zoom(app, "Tidewell", 1.1), shared->zoom.read());
    choose(app, "zoom-reset");
    seen.emplace_back(web_view_zoom(app, "Tidewell", 1.0), shared->zoom.read());
  });
  EXPECT_EQ(status, 0);
  using Seen = std::vector<std::pair<double, double>>;
  EXPECT_EQ(seen, (Seen{{1.0, 1.0}, {1.25, 1.25}, {1.1, 1.1}, {1.0, 1.0}}));
  EXPECT_EQ(page_width_ratio, "\"1.25\"");
}

TEST_F(MenuCommandTest, ShortcutsActWhileTheWebViewHasTheKeyboardFocus) {
  PrivateDisplay display;  // typed keys go to the focused window: keep it ours alone
  std::vector<double> zoom;
  std::string cancelled_by_page, cancelled_after_reload, keys_seen_by_page;
  bool forced_reload = false;
  int status = run_app(loopback_config(site_url), [&](const shell::AppHandle& app) {
    app.get_window("main")->webview().navigate(site->url("/manager/keeps"));
    ASSERT_TRUE(wait_for_page(app, site->url("/manager/keeps")));
    // ASSERT_TRUE needs a function returning void, which this lambda is; a failure ends that one
    // key press, not the whole sequence.
    auto press = [&](const char* keys) {
      ASSERT_TRUE(press_keys_in_web_view(app, "Tidewell", keys)) << keys;
    };

    press("ctrl+equal");
    press("ctrl+equal");
    zoom.push_back(web_view_zoom(app, "Tidewell", 1.25));
    press("ctrl+minus");
    zoom.push_back(web_view_zoom(app, "Tidewell", 1.1));
    press("ctrl+0");
    zoom.push_back(web_view_zoom(app, "Tidewell", 1.0));

    press("ctrl+r");
    wait_until([&] { return evaluate(app, CANCELLED) == "1"; });
    cancelled_by_page = evaluate(app, CANCELLED);

    mark(app);
    press("ctrl+shift+r");
    forced_reload = reloaded(app, site->url("/manager/keeps"));
    // Still 1 from the earlier Ctrl+R. A 2 would mean that the forced reload had sent the event as
    // well.
    cancelled_after_reload = evaluate(app, CANCELLED);

    // The editing keys are the web view's own: the page sees them.
    press("ctrl+a");
    wait_until([&] { return evaluate(app, "sessionStorage.keys") != "undefined"; });
    keys_seen_by_page = evaluate(app, "sessionStorage.keys");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(zoom, (std::vector<double>{1.25, 1.1, 1.0}));
  EXPECT_EQ(cancelled_by_page, "1") << "Ctrl+R asked the page";
  EXPECT_TRUE(forced_reload);
  EXPECT_EQ(cancelled_after_reload, "1") << "Ctrl+Shift+R reloaded without asking";
  // The recorded keys survive the forced reload, so this covers the whole sequence: had the zoom
  // shortcuts reached the page, their characters would stand before the "a".
  EXPECT_EQ(keys_seen_by_page, "\"a\"") << "the menu's own shortcuts stay away from the page";
}

}  // namespace
}  // namespace tidewell
