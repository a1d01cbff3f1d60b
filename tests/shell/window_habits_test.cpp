// What the keyboard and the mouse do in the real application's window beyond the menu's own
// shortcuts: back and forward, find in page, print, zoom from the keypad and the wheel, spell
// checking and the context menu's Reload. Real input through a private X server; the outcome is
// read back from the page and from the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_driver.h"
#include "desktop_stand_ins.h"
#include "gtk_probe.h"
#include "http_server.h"
#include "lib/shared.h"
#include "shell/gtk/gtk_backend.h"

namespace tidewell {
namespace {

using namespace testing;

// Starts the application against a loopback site, sends it keys, clicks and wheel turns, and
// checks the result in the page, in the GTK widgets or in the site's request list. A test
// registers its routes, then passes run_app a callback that plays the user while the application
// runs. Widgets are touched through on_main, and page state is read by evaluating script. Input
// takes effect some time after it is sent, so outcomes are polled with wait_until, and a check
// that nothing happens has to sit out its whole timeout.
constexpr const char* TITLE = "Tidewell";  // the main window's title

// Aims at the window, not at the web view, so the keys reach whichever widget has the focus. The
// find bar steps need this, because the entry holds the focus there; keys_in_page is for input
// that starts in the page.
bool press(const shell::AppHandle& app, const std::string& keys) {
  return xdotool_in_window(app, TITLE, {"key", "--clearmodifiers", keys});
}
bool keys_in_page(const shell::AppHandle& app, const std::string& keys) {
  return press_keys_in_web_view(app, TITLE, keys);
}
// A mouse action over the top-left part of the page, where the pages below put their content.
bool mouse(const shell::AppHandle& app, const std::vector<std::string>& actions, int x = 40,
           int y = 20) {
  return xdotool_at_web_view(app, TITLE, x, y, actions);
}

// Chooses the item with this label in the context menu that is shown now.
bool choose_in_context_menu(const shell::AppHandle& app, const std::string& label) {
  // The menu appears some time after the right click, so its item is polled for; false means that
  // it did not show in time. The label is captured by value, so the callback carries its own copy
  // to the main loop.
  if (!wait_until([&] {
        return on_main(app, [label] { return find_popup_menu_item(label) != nullptr; });
      })) {
    return false;
  }
  // The item is looked up again here, so no widget pointer travels between the two on_main calls.
  // The parent menu is fetched before the activation, which may change the menu, and deactivating
  // the shell afterwards closes the popup as a real click would.
  on_main(app, [label] {
    GtkMenuItem* item = find_popup_menu_item(label);
    GtkWidget* menu = gtk_widget_get_parent(GTK_WIDGET(item));
    gtk_menu_item_activate(item);
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
  });
  return true;
}

// The result is the JSON form of the string, with its double quotes, which is why callers compare
// it with quoted(...).
std::string href(const shell::AppHandle& app) {
  return evaluate(app, "location.href");
}
// Adds the quotes but escapes nothing, so it suits only text without quotes or backslashes, such
// as the URLs and element ids used here.
std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Marks the page so that a fresh load shows: the mark is gone once the page has loaded again.
void mark(const shell::AppHandle& app) {
  // The property lives on the document's window object, so a newly loaded document starts without
  // it.
  evaluate(app, "window.mark = 1");
}
// A number comes back without quotes, hence the bare 1; a page that was not marked gives some
// other text.
bool marked(const shell::AppHandle& app) {
  return evaluate(app, "window.mark") == "1";
}

// Gives a test its own display, user directories and site with three small pages. The members are
// built before SetUp runs, so both display and server exist before the application starts; they
// are destroyed in reverse order, the site first.
class WindowHabitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_private_user_dirs();
    site.route("/manager", "<!DOCTYPE html><title>Manager</title><p>manager");
    site.route("/manager/a", "<!DOCTYPE html><title>A</title><p>page a");
    site.route("/manager/b", "<!DOCTYPE html><title>B</title><p>page b");
  }
  // Typed keys go to the focused window: the display is this test's alone.
  PrivateDisplay display;
  LoopbackServer site;
};

// Goes to /manager/a, then /manager/b, through the window's navigation.
void walk_a_then_b(const shell::AppHandle& app, const LoopbackServer& site) {
  // Waiting for page a before going on to page b makes sure that both get an entry in the history.
  // An ASSERT returns from this helper only, not from the test that called it.
  auto window = app.get_window("main");
  window->webview().navigate(site.url("/manager/a"));
  ASSERT_TRUE(wait_for_page(app, site.url("/manager/a")));
  window->webview().navigate(site.url("/manager/b"));
  ASSERT_TRUE(wait_for_page(app, site.url("/manager/b")));
}

// Runs the same walk once with keys and once with mouse buttons. The second round starts at the
// end of the first one's history, so its two navigations add a and b again, and back leads to a
// and forward to b as before.
TEST_F(WindowHabitsTest, BackAndForwardFromKeysAndMouseButtons) {
  struct Way {
    const char* name;
    std::function<bool(const shell::AppHandle&)> back, forward;
  };
  const Way ways[] = {
      {"Alt+Left / Alt+Right", [](auto& app) { return keys_in_page(app, "alt+Left"); },
       [](auto& app) { return keys_in_page(app, "alt+Right"); }},
      {"buttons 8 / 9",
       [](auto& app) {
         return mouse(app, {"click", "8"});
       },
       [](auto& app) {
         return mouse(app, {"click", "9"});
       }},
  };
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    // The first page has nothing behind it: going back leaves it as it is.
    mark(app);
    // Both ways are tried before the single wait below, so one timeout covers the two of them.
    ASSERT_TRUE(ways[0].back(app));
    ASSERT_TRUE(ways[1].back(app));
    // Passes only if the mark survives the full two seconds; a reload of the same address would
    // leave href unchanged, but it would clear the mark.
    EXPECT_FALSE(wait_until([&] { return !marked(app); }, 2s)) << "no history, no load";
    EXPECT_EQ(href(app), quoted(site.url("/manager")));

    for (const Way& way : ways) {
      walk_a_then_b(app, site);
      ASSERT_TRUE(way.back(app)) << way.name;
      EXPECT_TRUE(wait_for_page(app, site.url("/manager/a"))) << way.name;
      ASSERT_TRUE(way.forward(app)) << way.name;
      EXPECT_TRUE(wait_for_page(app, site.url("/manager/b"))) << way.name;
      // The end of the history: forward does nothing.
      mark(app);
      // Page b is the newest entry, so there is nowhere further to go; the mark set just before
      // would show even a reload of b.
      ASSERT_TRUE(way.forward(app)) << way.name;
      EXPECT_FALSE(wait_until([&] { return !marked(app); }, 1s)) << way.name;
    }
  });
  EXPECT_EQ(status, 0);
}

// Back and forward are loads like any other: the navigation hook is asked, and may refuse.
TEST_F(WindowHabitsTest, BackAndForwardAskTheNavigationHook) {
  // Guards the list of URLs, which the hook fills while the driver thread counts in it. The refuse
  // flag is read and written across the same threads and is atomic instead.
  std::mutex mutex;
  std::vector<std::string> asked;
  std::atomic<bool> refuse{false};
  shell::Builder builder(shell::gtk::make_backend());
  builder.setup([&](const shell::AppHandle& app) -> std::expected<void, std::string> {
    shell::WindowDescription description;
    description.entry.label = "main";
    description.entry.title = TITLE;
    description.initial_url = site.url("/manager/a");
    // The URL is recorded before the answer is given, so a refused load counts as asked too. The
    // hook holds references to the test's locals, which have to outlive the run.
    description.hooks.navigation = [&](const std::string& url) {
      std::lock_guard lock(mutex);
      asked.push_back(url);
      return refuse ? shell::NavigationAnswer::Refuse : shell::NavigationAnswer::Allow;
    };
    auto window = app.create_window(std::move(description));
    if (!window) return std::unexpected(window.error());
    return {};
  });
  auto app = builder.build(
      *shell::parse_config(R"({"product":{"name":"Test","version":"1.0.0","identifier":"t.h"}})"));
  ASSERT_TRUE(app) << app.error();
  // Counts how often the hook saw this exact URL, taking the lock for the length of the count.
  auto asked_for = [&](const std::string& url) {
    std::lock_guard lock(mutex);
    return std::ranges::count(asked, url);
  };
  // Filled in by the driver and checked after the run; a step that was not reached leaves its
  // string empty, and the comparison at the end then fails.
  std::string refused_stays, after_back, after_forward;
  // app->run blocks the test's thread, so the input comes from a second one. The steps are nested
  // ifs, not ASSERTs, because an early return would skip the exit call at the end and the run
  // would go on.
  std::jthread driver([&, handle = app->handle()] {
    const std::string a = site.url("/manager/a"), b = site.url("/manager/b");
    if (wait_for_page(handle, a)) {
      handle.get_window("main")->webview().navigate(b);
      if (wait_for_page(handle, b)) {
        refuse = true;
        press_keys_in_web_view(handle, TITLE, "alt+Left");
        // The count for a is 1 from the initial load and 2 once the refused step back has been
        // asked about. Waiting for it ensures that href is read after the refusal and not before
        // the key arrived.
        wait_until([&] { return asked_for(a) == 2; });
        refused_stays = href(handle);
        refuse = false;
        press_keys_in_web_view(handle, TITLE, "alt+Left");
        // The third question about a is the allowed step back. The count is awaited first, then
        // the page itself, since being asked does not yet mean being loaded.
        if (wait_until([&] { return asked_for(a) == 3; }) && wait_for_page(handle, a)) {
          after_back = href(handle);
        }
        xdotool_at_web_view(handle, TITLE, 40, 20, {"click", "9"});
        // Page b was asked about once when navigated to; the forward button makes it two.
        if (wait_until([&] { return asked_for(b) == 2; }) && wait_for_page(handle, b)) {
          after_forward = href(handle);
        }
      }
    }
    handle.exit(0);
  });
  EXPECT_EQ(app->run({}), 0);
  // Joined by hand, because the jthread's destructor would join only at the end of the scope,
  // after the strings have been read.
  driver.join();
  EXPECT_EQ(refused_stays, quoted(site.url("/manager/b")));
  EXPECT_EQ(after_back, quoted(site.url("/manager/a")));
  EXPECT_EQ(after_forward, quoted(site.url("/manager/b")));
}

// The find bar's state: open or not, where the keyboard is, and what it says.
struct FindBarState {
  // The defaults describe a closed bar without focus, which is also what a window without a search
  // bar reports.
  bool open = false;
  bool entry_focused = false;
  bool view_focused = false;
  std::string status;
};

// Takes the whole snapshot in one call on the main loop, so its fields belong to the same moment,
// and returns it by value so that no widget pointer leaves that thread.
FindBarState find_bar_state(const shell::AppHandle& app) {
  return on_main(app, [] {
    FindBarState state;
    GtkWindow* window = find_toplevel(TITLE);
    GtkWidget* bar = find_descendant(GTK_WIDGET(window), GTK_TYPE_SEARCH_BAR);
    if (!bar) return state;
    state.open = gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar));
    GtkWidget* entry = find_descendant(bar, GTK_TYPE_SEARCH_ENTRY);
    state.entry_focused = entry && gtk_widget_has_focus(entry);
    state.view_focused = gtk_widget_has_focus(GTK_WIDGET(find_web_view(window)));
    // Takes the label that find_descendant gives for the bar as the status text, so another label
    // added to the bar could be picked up in its place.
    GtkWidget* label = find_descendant(bar, GTK_TYPE_LABEL);
    state.status = label ? gtk_label_get_text(GTK_LABEL(label)) : "";
    return state;
  });
}

TEST_F(WindowHabitsTest, FindBarStepsThroughTheMatchesAndClosesBackToThePage) {
  site.route("/manager/find",
             "<!DOCTYPE html><title>Find</title><p><span id=m1>harbour</span> one, "
             "<span id=m2>Harbour</span> two, <span id=m3>harbour</span> three, and a quay.");
  // The element holding the page's selection: the find bar selects the current match.
  const std::string selected =
      "getSelection().rangeCount ? getSelection().getRangeAt(0).startContainer.parentElement.id "
      ": ''";
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    app.get_window("main")->webview().navigate(site.url("/manager/find"));
    ASSERT_TRUE(wait_for_page(app, site.url("/manager/find")));

    // Typing has to wait until the entry has the focus, otherwise the first letters would go to
    // the page.
    ASSERT_TRUE(keys_in_page(app, "ctrl+f"));
    ASSERT_TRUE(wait_until([&] { return find_bar_state(app).entry_focused; }));
    ASSERT_TRUE(xdotool_in_window(app, TITLE, {"type", "--delay", "40", "harbour"}));
    // The page writes the word once with a capital, so a count of three also shows that the search
    // ignores case.
    EXPECT_TRUE(wait_until([&] { return find_bar_state(app).status == "3 matches"; }))
        << find_bar_state(app).status;
    // The first match is selected by typing alone, before any stepping key is pressed.
    EXPECT_TRUE(wait_until([&] { return evaluate(app, selected) == "\"m1\""; }));

    struct Step {
      // Holds a key combination in the first loop and the label of a button in the second.
      const char* keys;
      const char* match;
    };
    // The steps build on each other from m1, so their order matters: on to m2, back to m1, on to
    // m2, back to m1, and then back past the first match to m3.
    for (const Step& step :
         {Step{"Return", "m2"}, Step{"shift+Return", "m1"}, Step{"ctrl+g", "m2"},
          Step{"ctrl+shift+g", "m1"}, Step{"shift+KP_Enter", "m3"}}) {  // round the end
      ASSERT_TRUE(press(app, step.keys));
      EXPECT_TRUE(wait_until([&] { return evaluate(app, selected) == quoted(step.match); }))
          << step.keys << " gave " << evaluate(app, selected);
      // The count stays the page's, whichever match is the current one.
      EXPECT_EQ(find_bar_state(app).status, "3 matches") << step.keys;
    }
    // Watches the text for one more second, in case a late search result overwrites the count
    // after the last step.
    EXPECT_FALSE(wait_until([&] { return find_bar_state(app).status != "3 matches"; }, 1s))
        << find_bar_state(app).status;

    // The bar's buttons step too, clicked.
    for (const Step& step : {Step{"Previous Match", "m2"}, Step{"Next Match", "m3"}}) {
      // Continues from m3, where the keys left off: previous gives m2 and next returns to m3.
      ASSERT_TRUE(click_control(app, TITLE, step.keys)) << step.keys;
      EXPECT_TRUE(wait_until([&] { return evaluate(app, selected) == quoted(step.match); }))
          << step.keys << " gave " << evaluate(app, selected);
    }

    ASSERT_TRUE(press(app, "Escape"));
    // Both conditions are tested on one snapshot, so a closed bar with the focus still elsewhere
    // does not pass.
    EXPECT_TRUE(wait_until([&] {
      auto state = find_bar_state(app);
      return !state.open && state.view_focused;
    })) << "Escape closes the bar and the page has the keys";

    // The Edit menu's item opens it too; a word the page lacks is said so.
    ASSERT_TRUE(choose_menu_item(app, TITLE, "Find\u2026"));
    // Opened from the menu, the bar has to take the focus by itself, as it does for Ctrl+F, or the
    // word typed next would miss the entry.
    ASSERT_TRUE(wait_until([&] { return find_bar_state(app).entry_focused; }));
    ASSERT_TRUE(xdotool_in_window(app, TITLE, {"type", "--delay", "40", "lighthouse"}));
    EXPECT_TRUE(wait_until([&] { return find_bar_state(app).status == "No matches"; }))
        << find_bar_state(app).status;
  });
  EXPECT_EQ(status, 0);
}

// Searches afresh on each call and returns null when no dialog is open. It touches widgets, so it
// is called inside on_main.
GtkWidget* print_dialog() {
  return find_print_dialog(TITLE);
}

TEST_F(WindowHabitsTest, CtrlPAndThePrintItemOpenThePrintDialogForThePage) {
  struct Way {
    const char* name;
    std::function<bool(const shell::AppHandle&)> open;
  };
  const Way ways[] = {
      {"Ctrl+P", [](auto& app) { return keys_in_page(app, "ctrl+p"); }},
      {"Print\u2026", [](auto& app) { return choose_menu_item(app, TITLE, "Print\u2026"); }},
  };
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    for (const Way& way : ways) {
      ASSERT_TRUE(way.open(app)) << way.name;
      EXPECT_TRUE(wait_until([&] {
        return on_main(app, [] { return print_dialog() != nullptr; });
      })) << way.name;
      // Cancelling closes the dialog without printing. It is looked up again, and nothing is done
      // if it did not open, which the check above has already reported.
      on_main(app, [] {
        if (GtkWidget* dialog = print_dialog()) {
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        }
      });
      // The dialog has to be gone before the next way is tried, or the old one would be taken for
      // the new.
      EXPECT_TRUE(wait_until([&] {
        return on_main(app, [] { return print_dialog() == nullptr; });
      })) << way.name;
      EXPECT_EQ(evaluate(app, "document.title"), "\"Manager\"") << "the page is as it was";
    }
  });
  EXPECT_EQ(status, 0);
}

TEST_F(WindowHabitsTest, KeypadPlusAndCtrlWheelWalkTheMenusZoomLadder) {
  site.route("/manager/tall",
             "<!DOCTYPE html><title>Tall</title><body style='margin:0;height:6000px'>"
             "<p>top of a tall page");
  // X reports a wheel notch as a click of button 4 (up) or 5 (down). Ctrl is pressed and released
  // around the click within one list of actions, so it is held during the notch and not left down
  // for the next case.
  const std::vector<std::string> wheel_up{"keydown", "ctrl", "click", "4", "keyup", "ctrl"};
  const std::vector<std::string> wheel_down{"keydown", "ctrl", "click", "5", "keyup", "ctrl"};
  struct Case {
    const char* name;
    // The factor set before the input. The cases at 1.75 and 0.67 show that the steps are uneven:
    // up from 1.75 adds 0.25, while down from 0.67 takes off 0.17.
    double from;
    std::function<bool(const shell::AppHandle&)> input;
    double expected;
  };
  const Case cases[] = {
      {"Ctrl++ (Ctrl+Shift+=)", 1.0, [](auto& app) { return keys_in_page(app, "ctrl+plus"); }, 1.1},
      {"Ctrl+keypad +", 1.0, [](auto& app) { return keys_in_page(app, "ctrl+KP_Add"); }, 1.1},
      {"Ctrl+keypad -", 1.0, [](auto& app) { return keys_in_page(app, "ctrl+KP_Subtract"); }, 0.9},
      {"Ctrl+wheel up", 1.0, [&](auto& app) { return mouse(app, wheel_up); }, 1.1},
      {"Ctrl+wheel down", 1.0, [&](auto& app) { return mouse(app, wheel_down); }, 0.9},
      {"Ctrl+wheel up from 1.75", 1.75, [&](auto& app) { return mouse(app, wheel_up); }, 2.0},
      {"Ctrl+wheel down from 0.67", 0.67, [&](auto& app) { return mouse(app, wheel_down); }, 0.5},
      // At the ends of the ladder the factor stays, and the wheel still scrolls nothing.
      {"Ctrl+wheel up at 2.0", 2.0, [&](auto& app) { return mouse(app, wheel_up); }, 2.0},
      {"Ctrl+wheel down at 0.5", 0.5, [&](auto& app) { return mouse(app, wheel_down); }, 0.5},
  };
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    app.get_window("main")->webview().navigate(site.url("/manager/tall"));
    ASSERT_TRUE(wait_for_page(app, site.url("/manager/tall")));
    auto shared = app.state().try_get<Shared>();
    for (const Case& c : cases) {
      // The factor is kept in the shared state and in the web view, and setting one here does not
      // set the other, so both are brought to the starting value.
      shared->zoom.update([&](double& factor) { factor = c.from; });
      app.get_window("main")->webview().set_zoom(c.from);
      // Stops the test if the view has not reached the start value; the input would otherwise step
      // from the previous case's factor.
      ASSERT_EQ(web_view_zoom(app, TITLE, c.from), c.from) << c.name;
      // Starts away from the top, so that a wheel turn in either direction could move the page; at
      // 0, a turn up would have nothing to show. The 6000px body leaves room for this.
      evaluate(app, "scrollTo(0, 1000)");
      const std::string scrolled = evaluate(app, "scrollY");
      ASSERT_TRUE(c.input(app)) << c.name;
      EXPECT_EQ(web_view_zoom(app, TITLE, c.expected), c.expected) << c.name;
      // The view's factor alone would not tell who changed it; the stored one has to follow as
      // well.
      EXPECT_EQ(shared->zoom.read(), c.expected) << c.name << ": the menu's command ran";
      // A new factor may move the page by itself; at an end of the ladder only the wheel could.
      if (c.from == c.expected) {
        EXPECT_EQ(evaluate(app, "scrollY"), scrolled) << c.name << ": the page did not scroll";
      }
    }
  });
  EXPECT_EQ(status, 0);
}

TEST_F(WindowHabitsTest, MisspeltWordInATextFieldOffersSuggestionsInTheContextMenu) {
  // The user's language, as the locale gives it; the test machine has the en_US dictionary.
  ::setenv("LANGUAGE", "en_US", 1);
  site.route("/manager/note",
             "<!DOCTYPE html><title>Note</title><body style='margin:0'>"
             "<textarea id=note spellcheck=true style='position:absolute;left:0;top:0;margin:0;"
             "padding:0;border:0;width:700px;height:120px;font:32px/40px monospace'>"
             "recieve the mail</textarea>");
  // Keeps the last value read, so the check after the run shows what the field really held if the
  // wait ran out.
  std::string corrected;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    app.get_window("main")->webview().navigate(site.url("/manager/note"));
    ASSERT_TRUE(wait_for_page(app, site.url("/manager/note")));
    ASSERT_TRUE(keys_in_page(app, "Tab"));  // into the field, as a user would
    // The default point (40, 20) is halfway down the first 40px line and within the misspelt first
    // word, as the field sits at the page's corner without margin or padding.
    ASSERT_TRUE(mouse(app, {"click", "3"}));
    ASSERT_TRUE(choose_in_context_menu(app, "receive")) << "the suggestion is in the context menu";
    wait_until([&] {
      corrected = evaluate(app, "document.getElementById('note').value");
      return corrected == "\"receive the mail\"";
    });
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(corrected, "\"receive the mail\"");
}

// Uses two signs to tell a reload from a refusal: the mark on the document and the number of
// requests the site has seen. The draft page cancels the event and counts it in sessionStorage,
// which proves that it was asked, and not merely that nothing happened.
TEST_F(WindowHabitsTest, ContextMenuReloadAsksThePageFirst) {
  // A page with a draft keeps itself, as the demo's draft page does; a plain page reloads.
  site.route("/manager/draft",
             "<!DOCTYPE html><title>Draft</title><body style='margin:0;height:600px'>"
             "<script>addEventListener('tidewell:reload', e => { e.preventDefault();"
             " sessionStorage.kept = Number(sessionStorage.kept || 0) + 1; });</script>"
             "<p>draft");
  struct Case {
    const char* page;
    bool reloads;
  };
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    for (const Case& c : {Case{"/manager/draft", false}, Case{"/manager/a", true}}) {
      app.get_window("main")->webview().navigate(site.url(c.page));
      ASSERT_TRUE(wait_for_page(app, site.url(c.page)));
      mark(app);
      // Taken after the page has loaded, so the load by navigation is already in the number and
      // only the menu's reload can add to it.
      const std::size_t requests = std::ranges::count(site.requests(), c.page);
      // Right-click on the page's empty background, below its text.
      ASSERT_TRUE(mouse(app, {"click", "3"}, 200, 300)) << c.page;
      ASSERT_TRUE(choose_in_context_menu(app, "Reload")) << c.page;
      if (c.reloads) {
        // The vanished mark has to come first: the address stays the same, so waiting for the page
        // alone could be satisfied by the old document.
        EXPECT_TRUE(wait_until([&] { return !marked(app); })) << c.page;
        EXPECT_TRUE(wait_for_page(app, site.url(c.page)));
        EXPECT_EQ(std::ranges::count(site.requests(), c.page), requests + 1) << c.page;
      } else {
        // Storage holds strings, so the count comes back in quotes. Once it reads 1 the question
        // has been put, and the checks for an unchanged page mean something.
        EXPECT_TRUE(wait_until([&] { return evaluate(app, "sessionStorage.kept") == "\"1\""; }))
            << c.page << " was asked";
        EXPECT_TRUE(marked(app)) << c.page << " kept its draft";
        EXPECT_EQ(std::ranges::count(site.requests(), c.page), requests) << c.page;
      }
    }
  });
  EXPECT_EQ(status, 0);
}

TEST_F(WindowHabitsTest, ContextMenuOpenLinkInNewWindowGoesToTheDefaultBrowser) {
  // Stands in for the default browser and notes what it is started with. It is created before the
  // application runs, so that it is in place when the link is opened.
  RecordingHandler browser;
  site.route("/manager/link",
             "<!DOCTYPE html><title>Link</title><body style='margin:0'>"
             "<a href='/manager/b' style='display:block;font:32px/40px sans-serif'>page b</a>");
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    app.get_window("main")->webview().navigate(site.url("/manager/link"));
    ASSERT_TRUE(wait_for_page(app, site.url("/manager/link")));
    // The link is a block with 40px lines at the top of a page without margins, so the default
    // point lies on it and the menu is the one for links.
    ASSERT_TRUE(mouse(app, {"click", "3"}));
    ASSERT_TRUE(choose_in_context_menu(app, "Open Link in New Window"));
    // Waits for the link's full address, although the page gives only a relative one: it is
    // resolved against the site before it is handed over.
    EXPECT_TRUE(browser.wait_for(site.url("/manager/b")));
    EXPECT_EQ(href(app), quoted(site.url("/manager/link"))) << "the window stays where it was";
    // The window renders without GL; the browser starts with the user's own rendering settings.
    EXPECT_EQ(browser.render_settings(),
              std::vector<std::string>{"GDK_GL= WEBKIT_DISABLE_COMPOSITING_MODE="});
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tidewell
