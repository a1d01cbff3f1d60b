// The window outlives its page's process: the recovery decision, and in the real application the
// page process killed, hung and grown without end, and the network process killed mid-load.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "app_driver.h"
#include "gtk_probe.h"
#include "http_server.h"
#include "lib/menu.h"
#include "lib/page_recovery.h"
#include "lib/shared.h"
#include "offline/offline.h"
#include "process.h"
#include "shell/gtk/unresponsive_bar.h"

namespace tidewell {
namespace {

using namespace testing;
using shell::PageProcessEnd;
using std::chrono::seconds;

// The text has to be a valid URL, because the parse result is dereferenced without a check.
url::Url parsed(const std::string& text) {
  return *url::parse(text);
}

// The decision takes the elapsed time as an argument, so the grace period is tested without
// waiting. Each row fills in a ShownPage, and both the step and the address to load are compared.
TEST(DecidePageRecovery, ReloadsOnceThenStops) {
  const url::Url site = parsed("https://tidewell.example/");
  const std::string stopped = offline::stopped_page_url().href();
  struct Case {
    const char* name;
    PageProcessEnd reason;
    // Empty means that no automatic reload has happened yet, which is different from one that
    // happened zero seconds ago.
    std::optional<seconds> since_automatic_reload;
    std::optional<std::string> current;
    // The page to fall back on when the current one is off the site or absent. With both empty,
    // the expected address is the manager page of the site.
    std::optional<std::string> last_site_page;
    RecoveryStep step;
    std::string url;
  };
  // The rows with 61 and 59 seconds bracket the grace: after 61 s a crash earns another automatic
  // reload, after 59 s it leads to the stopped page. A page over the memory bound or ended by the
  // user gets the stopped page even with no earlier reload, since loading it again would undo the
  // user's choice or repeat the growth.
  const Case cases[] = {
      {"a site page loads again", PageProcessEnd::Crashed, std::nullopt,
       "https://tidewell.example/manager/links", "https://tidewell.example/manager",
       RecoveryStep::ReloadPage, "https://tidewell.example/manager/links"},
      {"long after the last automatic reload", PageProcessEnd::Crashed, seconds(61),
       "https://tidewell.example/manager", std::nullopt, RecoveryStep::ReloadPage,
       "https://tidewell.example/manager"},
      {"again within the grace", PageProcessEnd::Crashed, seconds(59),
       "https://tidewell.example/manager", std::nullopt, RecoveryStep::ShowStoppedPage, stopped},
      {"over the memory bound", PageProcessEnd::OverMemoryBound, std::nullopt,
       "https://tidewell.example/manager", std::nullopt, RecoveryStep::ShowStoppedPage, stopped},
      {"stopped by the user", PageProcessEnd::Ended, std::nullopt,
       "https://tidewell.example/manager", std::nullopt, RecoveryStep::ShowStoppedPage, stopped},
      {"an off-site page gives way to the last site page", PageProcessEnd::Crashed, std::nullopt,
       "https://elsewhere.example/", "https://tidewell.example/manager/links",
       RecoveryStep::ReloadPage, "https://tidewell.example/manager/links"},
      {"or to the manager page", PageProcessEnd::Crashed, std::nullopt, std::nullopt, std::nullopt,
       RecoveryStep::ReloadPage, "https://tidewell.example/manager"},
      {"the offline page stays", PageProcessEnd::Crashed, std::nullopt,
       offline::offline_page_url().href(), std::nullopt, RecoveryStep::ReloadPage,
       offline::offline_page_url().href()},
  };
  for (const Case& c : cases) {
    ShownPage shown{std::nullopt, std::nullopt, site, false};
    if (c.current) shown.current = parsed(*c.current);
    if (c.last_site_page) shown.last_site_page = parsed(*c.last_site_page);
    std::optional<std::chrono::steady_clock::duration> since;
    // Seconds convert to the steady clock's finer duration without loss, and an empty value stays
    // empty.
    if (c.since_automatic_reload) since = *c.since_automatic_reload;
    const PageRecovery recovery = decide_page_recovery(c.reason, since, shown);
    EXPECT_EQ(recovery.step, c.step) << c.name;
    EXPECT_EQ(recovery.url, c.url) << c.name;
  }
}

TEST(StoppedPage, HasTheOfflinePagesLookAndAReloadLink) {
  using offline::OFFLINE_HTML;
  using offline::STOPPED_HTML;
  // Everything before the body has to be identical, styles included, so a change to the head of
  // one page must be made in the other too. If both lacked the tag, find would give npos and the
  // whole texts would be compared.
  EXPECT_EQ(STOPPED_HTML.substr(0, STOPPED_HTML.find("<body>")),
            OFFLINE_HTML.substr(0, OFFLINE_HTML.find("<body>")));
  EXPECT_NE(STOPPED_HTML.find("<title>Tidewell</title>"), std::string::npos);
  EXPECT_NE(STOPPED_HTML.find("<h1>This page stopped</h1>"), std::string::npos);
  // The three escaped bytes are the UTF-8 form of the curly apostrophe. The last escape ends
  // before the "s" because that letter is not a hexadecimal digit.
  EXPECT_NE(STOPPED_HTML.find("<p>Tidewell\xE2\x80\x99s page ended unexpectedly.</p>"),
            std::string::npos);
  // The link has the same address as the offline page's "Try again" link, so both pages ask for a
  // retry in the same way.
  EXPECT_NE(STOPPED_HTML.find("<a href=\"tidewell-retry:again\">Reload</a>"), std::string::npos);
  EXPECT_EQ(offline::stopped_page_url().scheme(), "data");
}

// The engine's processes among this test process's descendants, by their short name.
std::vector<pid_t> descendants_named(std::string_view name) {
  // Works in two passes: the first reads all of /proc into a parent-to-children map, the second
  // walks down from this process. The parent of an entry may be listed after it, so the walk can't
  // start until the map is complete.
  std::map<pid_t, std::vector<pid_t>> children;
  std::map<pid_t, std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string file = entry.path().filename();
    // Process directories have all-digit names; other entries such as "self" or "meminfo" are
    // passed over.
    if (file.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // A process name may itself hold spaces and parentheses, so it runs from the first "(" to the
    // last ")". For "42 (a) b) S 7" the name is "a) b", the state S and the parent 7. A process
    // that ended after the listing gives empty text, finds no parentheses and is skipped.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const pid_t pid = std::stoi(file);
    names[pid] = stat.substr(open + 1, close - open - 1);
    // Skips the closing parenthesis and the space after it, so that the state letter and then the
    // parent's id are read next.
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t parent;
    rest >> state >> parent;
    children[parent].push_back(pid);
  }
  // The walk starts at this process, which is not itself tested for the name. Children are queued
  // whether or not they match, so engine processes are found below helpers and the application
  // too.
  std::vector<pid_t> found, queue{::getpid()};
  while (!queue.empty()) {
    const pid_t pid = queue.back();
    queue.pop_back();
    for (pid_t child : children[pid]) {
      // The kernel keeps 15 characters of a name.
      if (name.substr(0, 15) == names[child]) found.push_back(child);
      queue.push_back(child);
    }
  }
  return found;
}

// Both names are longer than the kernel keeps: they are matched as "WebKitWebProces" and
// "WebKitNetworkPr", which still differ.
constexpr std::string_view PAGE_PROCESS = "WebKitWebProcess";
constexpr std::string_view NETWORK_PROCESS = "WebKitNetworkProcess";

// Kills the one process of the engine with this name, as the out-of-memory killer would.
bool kill_engine_process(std::string_view name) {
  // Waits for exactly one match, so that no process is picked at random while an old and a new one
  // overlap. If the wait runs out, the last search is still in this vector, its size is not one,
  // and nothing is killed.
  std::vector<pid_t> found;
  wait_until([&] { return (found = descendants_named(name)).size() == 1; });
  return found.size() == 1 && ::kill(found.front(), SIGKILL) == 0;
}

// Counts exact matches, so a request for "/manager/links" does not count as one for "/manager".
std::size_t requests_for(const LoopbackServer& site, const std::string& target) {
  auto all = site.requests();
  return std::ranges::count(all, target);
}

bool shows_stopped_page(const shell::AppHandle& app) {
  // Waits for the address first and reads the text only once it is there. The expected value has
  // inner quotes because evaluate gives strings back quoted.
  return wait_for_page(app, offline::stopped_page_url().href()) &&
         evaluate(app, "document.title + '|' + document.querySelector('h1').textContent") ==
             "\"Tidewell|This page stopped\"";
}

// Main thread: the not-responding bar of the main window.
GtkWidget* unresponsive_bar(const shell::AppHandle& app) {
  // GTK widgets may be touched only on the main thread, so the search runs there. The result is
  // null when the window or its bar does not exist; the pointer is borrowed from the window and
  // must not be freed.
  return on_main(app, [] {
    GtkWindow* window = find_toplevel("Tidewell");
    return window ? find_descendant(GTK_WIDGET(window), GTK_TYPE_INFO_BAR) : nullptr;
  });
}
bool bar_shown(const shell::AppHandle& app) {
  GtkWidget* bar = unresponsive_bar(app);
  // A missing bar counts as not shown. GTK also looks at the parents, so this is false for as long
  // as the window itself is hidden.
  return bar && on_main(app, [bar] { return gtk_widget_is_visible(bar) != FALSE; });
}
// Clicks the bar's button with this label, as the user does.
void press_bar_button(const shell::AppHandle& app, const char* label) {
  // Call this only after bar_shown was true, since the bar is used without a null check. A label
  // that no button has clicks nothing, and the caller sees that only through the checks that
  // follow.
  GtkWidget* bar = unresponsive_bar(app);
  on_main(app, [bar, label] {
    GtkWidget* area = gtk_info_bar_get_action_area(GTK_INFO_BAR(bar));
    GList* buttons = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* b = buttons; b; b = b->next) {
      if (std::string_view(gtk_button_get_label(GTK_BUTTON(b->data))) == label) {
        gtk_button_clicked(GTK_BUTTON(b->data));
      }
    }
    // The list belongs to the caller and is freed here; the buttons in it still belong to the bar.
    g_list_free(buttons);
  });
}

class PageRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_private_user_dirs();
    site.route("/manager", "<!DOCTYPE html><title>Manager</title><p>manager");
    // The three seconds keep the load unfinished long enough for the test to kill the network
    // process in the middle of it.
    site.route(
        "/manager/slow",
        Response{
            200, "text/html; charset=utf-8", "<!DOCTYPE html><title>Slow</title><p>slow", {}, 3s});
    // Loops for ever once loaded.
    site.route("/manager/hangs",
               "<!DOCTYPE html><title>Hangs</title><p>hangs<script>"
               "onload = () => setTimeout(() => { for (;;) {} }, 200);</script>");
    // Takes memory without end, touching every byte so that it counts.
    site.route("/manager/grows",
               "<!DOCTYPE html><title>Grows</title><p>grows<script>"
               "const kept = []; setInterval(() => { const b = new Uint8Array(32 << 20);"
               " b.fill(1); kept.push(b); }, 50);</script>");
  }
  // The request list is printed only for a failed test, to show which pages the application asked
  // for.
  void TearDown() override {
    if (!::testing::Test::HasFailure()) return;
    for (const auto& r : site.requests()) std::cerr << "request " << r << "\n";
  }

  // The server must be declared before the address below, which is built from its port during
  // construction.
  LoopbackServer site;
  std::string manager = site.url("/manager");
};

TEST_F(PageRecoveryTest, AKilledPageComesBackByItselfThenTheStoppedPageUntilReload) {
  PrivateDisplay display;
  std::string cookie, width_ratio;
  bool back = false, stopped = false, back_on_key = false;
  std::size_t requests_while_stopped = 0, requests_before = 0;
  // A failed ASSERT in this lambda leaves the lambda, not the test, so the checks after run_app
  // still run. The outer flags start as false and therefore fail if their step was not reached.
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, manager));
    // The mark lives in the page's script state and is gone once a new document loads, whereas the
    // cookie is expected to survive the page process.
    evaluate(app,
             "document.cookie = 'kept=yes; max-age=3600'; window.width1 = innerWidth;"
             " window.mark = 1");
    on_main(app, [app] { handle_menu_event(app, "zoom-in"); });
    // Zooming in makes innerWidth smaller: at a zoom of 1.1, a width of 1100 becomes 1000 and the
    // ratio 1.1. The layout follows the menu event with a delay, hence the polling.
    ASSERT_TRUE(wait_until([&] { return evaluate(app, "width1 / innerWidth > 1.05") == "true"; }));
    evaluate(app, "window.width2 = innerWidth");
    const std::string width2 = evaluate(app, "innerWidth");

    ASSERT_TRUE(kill_engine_process(PAGE_PROCESS));
    // The missing mark is checked before the address, because the address alone would also match
    // the page as it was before the kill.
    back = wait_until([&] { return evaluate(app, "window.mark") == "undefined"; }) &&
           wait_for_page(app, manager);
    cookie = evaluate(app, "document.cookie");
    // The earlier width is pasted into the script as a plain number. String() turns the answer
    // into text, which is why "true" is expected with quotes.
    width_ratio = evaluate(app, "String(innerWidth == " + width2 + ")");

    // Again, right after the automatic reload: the stopped page, and the site is left alone.
    ASSERT_TRUE(kill_engine_process(PAGE_PROCESS));
    // This relies on the second kill falling within the grace that the first automatic reload
    // started; a run slowed beyond it would get another reload instead.
    stopped = shows_stopped_page(app);
    // Counted only after the stopped page is up, so that the earlier loads are left out of the
    // difference.
    requests_before = requests_for(site, "/manager");
    std::this_thread::sleep_for(3s);
    requests_while_stopped = requests_for(site, "/manager") - requests_before;

    // A reload asked for by the user is not held back by the grace, so the manager page is
    // expected right away.
    ASSERT_TRUE(press_keys_in_web_view(app, "Tidewell", "ctrl+r"));
    back_on_key = wait_for_page(app, manager);
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(back) << "the page came back without any input";
  EXPECT_EQ(cookie, "\"kept=yes\"");
  EXPECT_EQ(width_ratio, "\"true\"") << "the zoom level holds in the new page process";
  EXPECT_TRUE(stopped);
  EXPECT_EQ(requests_while_stopped, 0u);
  EXPECT_TRUE(back_on_key);
}

// Every way to reload leaves the stopped page for the site's last page.
TEST_F(PageRecoveryTest, TheStoppedPagesReloadsAllLoadTheSitesLastPage) {
  struct Way {
    const char* name;
    std::function<void(const shell::AppHandle&)> reload;
  };
  const Way ways[] = {
      {"Reload", [](const shell::AppHandle& app) { choose_menu_item(app, "Tidewell", "Reload"); }},
      {"Reload Everything",
       [](const shell::AppHandle& app) { choose_menu_item(app, "Tidewell", "Reload Everything"); }},
      {"the page's Reload link",
       [](const shell::AppHandle& app) { evaluate(app, "document.querySelector('a').click()"); }},
  };
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    const std::string links = site.url("/manager/links");
    // The route has to exist before the navigation below asks for it.
    site.route("/manager/links", "<!DOCTYPE html><title>Links</title>");
    app.get_window("main")->webview().navigate(links);
    ASSERT_TRUE(wait_for_page(app, links));
    for (const Way& way : ways) {
      // Stop, as the bar's Stop button does.
      on_main(app, [app] {
        // A process ended on request leads straight to the stopped page, with no automatic reload
        // in between, so the loop can repeat this for every way without waiting for the grace to
        // pass.
        webkit_web_view_terminate_web_process(find_web_view(find_toplevel("Tidewell")));
      });
      ASSERT_TRUE(shows_stopped_page(app)) << way.name;
      way.reload(app);
      EXPECT_TRUE(wait_for_page(app, links)) << way.name;
    }
  });
  EXPECT_EQ(status, 0);
}

// The page cannot answer Reload's question: it is reloaded without asking.
TEST_F(PageRecoveryTest, ReloadOfAHungPageReloadsWithoutAsking) {
  const std::string hangs = site.url("/manager/hangs");
  std::string title;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    app.get_window("main")->webview().navigate(hangs);
    ASSERT_TRUE(wait_for_page(app, hangs));
    // The page starts its endless loop 200 ms after loading; 500 ms makes sure that it is already
    // stuck when Reload arrives.
    std::this_thread::sleep_for(500ms);
    // The same address now serves a page without the loop. Its title can appear only if the page
    // was really fetched again, and it leaves a page that can answer evaluate.
    site.route("/manager/hangs", "<!DOCTYPE html><title>Calm</title>");
    on_main(app, [app] { handle_menu_event(app, "reload"); });
    ASSERT_TRUE(wait_until([&] { return evaluate(app, "document.title") == "\"Calm\""; }, 30s));
    title = evaluate(app, "document.title");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(title, "\"Calm\"");
}

TEST_F(PageRecoveryTest, ALoadCutByTheNetworkProcessEndingIsRetried) {
  const std::string slow = site.url("/manager/slow");
  std::string shown;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, manager));
    app.get_window("main")->webview().navigate(slow);
    // The kill must come after the request has reached the server and before the delayed answer,
    // otherwise no load would be cut.
    ASSERT_TRUE(site.wait_for_request("/manager/slow", 10s));
    ASSERT_TRUE(kill_engine_process(NETWORK_PROCESS));
    // The retried request meets the same three-second delay, so the wait is longer than usual.
    EXPECT_TRUE(wait_for_page(app, slow, 30s));
    shown = evaluate(app, "document.title");
    // Loads keep working afterwards.
    app.get_window("main")->webview().navigate(manager);
    EXPECT_TRUE(wait_for_page(app, manager));
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(shown, "\"Slow\"");
}

TEST_F(PageRecoveryTest, AHungPageGetsTheBarWhileTheWindowKeepsWorking) {
  PrivateDisplay display;
  const std::string hangs = site.url("/manager/hangs");
  bool shown = false, hidden_on_wait = false, back_after_wait = false, stopped = false;
  bool menu_works = false;
  ProcessResult second;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    auto window = app.get_window("main");
    window->webview().navigate(hangs);
    ASSERT_TRUE(wait_for_page(app, hangs));
    std::this_thread::sleep_for(500ms);
    // Gives the stuck page an input event that it cannot answer, then allows up to 40 s for the
    // bar to appear.
    xdotool_at_web_view(app, "Tidewell", 50, 50, {"click", "1"});
    shown = wait_until([&] { return bar_shown(app); }, 40s);

    // The window answers the user: the menu, hide and show, a second launch.
    menu_works =
        choose_menu_item(app, "Tidewell", "Zoom In") && web_view_zoom(app, "Tidewell", 1.1) == 1.1;
    // Hiding the window first makes its return below evidence that the second launch reached the
    // running application.
    window->hide();
    ASSERT_TRUE(wait_until([&] { return !window->is_visible(); }));
    // The second launch shares the identifier but has no display, so it cannot open a window of
    // its own. It has to pass the request on and exit with 0.
    second = run_process({TEST_APP_PATH}, {{"TIDEWELL_TEST_IDENTIFIER", test_identifier()},
                                           {"TIDEWELL_TEST_SITE", site.url("/")},
                                           {"DISPLAY", ""},
                                           {"WAYLAND_DISPLAY", ""}});
    ASSERT_TRUE(wait_until([&] { return window->is_visible(); }));

    press_bar_button(app, "Wait");
    // This says something only because the window is visible again by now; with a hidden window
    // the bar would count as not shown anyway. The page is still looping, so the bar is expected
    // back after Wait.
    hidden_on_wait = !bar_shown(app);
    back_after_wait = wait_until([&] { return bar_shown(app); }, 40s);

    press_bar_button(app, "Stop");
    stopped = shows_stopped_page(app);
    EXPECT_FALSE(bar_shown(app));
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(menu_works);
  EXPECT_EQ(second.exit_status, 0) << "the second launch handed off";
  EXPECT_TRUE(hidden_on_wait);
  EXPECT_TRUE(back_after_wait);
  EXPECT_TRUE(stopped);
}

// Quit ends the application with the page hung, and writes the window's state as usual.
TEST_F(PageRecoveryTest, QuitEndsTheApplicationWithAHungPage) {
  const std::string hangs = site.url("/manager/hangs");
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    app.get_window("main")->webview().navigate(hangs);
    ASSERT_TRUE(wait_for_page(app, hangs));
    std::this_thread::sleep_for(500ms);
    // Makes sure that the page is stuck before Quit is chosen; quitting with a responsive page
    // would prove nothing here.
    EXPECT_EQ(evaluate(app, "1"), "error: no answer") << "the page hangs";
    choose_menu_item(app, "Tidewell", "Quit");
  });
  EXPECT_EQ(status, 0);
  // Read after run_app has returned, when the application has had its chance to write the file.
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(config_home) / test_identifier() /
                                      ".window-state.json"));
}

TEST_F(PageRecoveryTest, APageThatGrowsWithoutEndIsEndedAtTheBound) {
  const std::string grows = site.url("/manager/grows");
  bool stopped = false;
  auto config = loopback_config(site.url("/"));
  // The page adds 32 MiB every 50 ms at most, so its blocks alone pass 400 MiB with the
  // thirteenth, at 416 MiB, after about 650 ms at the earliest.
  config.page_memory_bound_mib = 400;
  int status = run_app(config, [&](const shell::AppHandle& app) {
    app.get_window("main")->webview().navigate(grows);
    // The check has a wait of its own and may give up while the page is still growing, so it is
    // repeated for up to 60 s.
    stopped = wait_until([&] { return shows_stopped_page(app); }, 60s);
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace tidewell
