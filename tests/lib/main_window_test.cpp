// The real application in a real WebKitGTK window, against pages served on 127.0.0.1.
#include <gtest/gtest.h>

#include <thread>

#include "app_driver.h"
#include "http_server.h"
#include "lib/main_window.h"

namespace tidewell {
namespace {

using namespace testing;

// Runs the application against a loopback site and checks which documents get the tidewellDesktop
// object and the overscroll style, and that closing the main window only hides it. Each test
// registers its routes on the site first, then gives run_app a configuration built from the site's
// address and a lambda that drives the app. The lambda stores what it reads in locals declared
// outside it, and most expectations on them run after run_app has returned its status.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { use_private_user_dirs(); }
  LoopbackServer site;
};

constexpr const char* STYLE_COUNT =
    "Array.from(%DOC%.querySelectorAll('style')).filter("
    "s => s.textContent.includes('overscroll-behavior: none')).length";

std::string style_count(const std::string& document) {
  std::string js = STYLE_COUNT;
  // 5 is the length of "%DOC%". Only the first occurrence is replaced, which is enough because the
  // template holds one.
  js.replace(js.find("%DOC%"), 5, document);
  return js;
}

TEST_F(MainWindowTest, BridgeAndOverscrollStyleReachOnlyTheSiteOriginsMainFrame) {
  // The inline script records the type while the page is being parsed. Reading it only after the
  // load could not tell an early definition from a late one.
  site.route("/manager",
             "<!DOCTYPE html><title>Manager</title>"
             "<script>window.seenAtStart = typeof window.tidewellDesktop;</script>"
             "<iframe src=\"/frame\"></iframe>");
  site.route("/frame", "<!DOCTYPE html><p>frame</p>");
  LoopbackServer other;  // the site's host on another port
  other.route("/page", "<!DOCTYPE html><p>elsewhere</p>");

  std::string version, tampered, enumerable, own_keys, frame_bridge, frame_styles, main_styles,
      seen_at_start, other_port, other_styles, data_page;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    // A failing ASSERT leaves only this lambda. The test body goes on, so the strings not yet
    // filled stay empty and their expectations fail too.
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    seen_at_start = evaluate(app, "window.seenAtStart");
    version = evaluate(app, "tidewellDesktop.version");
    // Plain writes and deletes on protected properties fail silently outside strict mode, while
    // defineProperty throws, so only that needs the try. The last expression is the script's
    // result.
    tampered = evaluate(app,
                        "window.tidewellDesktop = 1; tidewellDesktop.version = 'x';"
                        "delete tidewellDesktop.version; delete window.tidewellDesktop;"
                        "try { Object.defineProperty(window, 'tidewellDesktop', {value: 2}); }"
                        "catch (e) {}"
                        "JSON.stringify([tidewellDesktop.version, Object.keys(tidewellDesktop)])");
    // The for-in loop also walks inherited enumerable properties, while Object.keys lists own ones
    // only.
    enumerable =
        evaluate(app,
                 "(() => { for (const k in window) if (k === 'tidewellDesktop') "
                 "return true; return Object.keys(window).includes('tidewellDesktop'); })()");
    own_keys =
        evaluate(app, "Object.getOwnPropertyDescriptor(window, 'tidewellDesktop').enumerable");
    ASSERT_TRUE(wait_until([&] {
      return evaluate(app, "document.querySelector('iframe').contentDocument.readyState") ==
             "\"complete\"";
    }));
    // The frame comes from the site's own origin, so the main page may look inside it. An
    // undefined bridge here is due to its being a subframe, not to its origin.
    frame_bridge =
        evaluate(app, "typeof document.querySelector('iframe').contentWindow.tidewellDesktop");
    frame_styles = evaluate(app, style_count("document.querySelector('iframe').contentDocument"));
    main_styles = evaluate(app, style_count("document"));

    // Another origin stays in the window only while a payment page is shown.
    app.state().try_get<Shared>()->on_payment_page = true;
    app.get_window("main")->webview().navigate(other.url("/page"));
    ASSERT_TRUE(wait_for_page(app, other.url("/page")));
    other_port = evaluate(app, "typeof window.tidewellDesktop");
    other_styles = evaluate(app, style_count("document"));

    app.get_window("main")->webview().navigate("data:text/html,<p>offline</p>");
    ASSERT_TRUE(wait_for_page(app, "data:"));
    data_page = evaluate(app, "typeof window.tidewellDesktop");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(seen_at_start, "\"object\"") << "defined before the page's own scripts";
  EXPECT_EQ(version, "\"0.1.0\"");
  // JSON.stringify already yields a string and evaluate encodes it once more, hence the escaped
  // inner quotes.
  EXPECT_EQ(tampered, R"("[\"0.1.0\",[\"version\"]]")");
  EXPECT_EQ(enumerable, "false");
  EXPECT_EQ(own_keys, "false");
  EXPECT_EQ(frame_bridge, "\"undefined\"");
  EXPECT_EQ(frame_styles, "0");
  EXPECT_EQ(main_styles, "1");
  EXPECT_EQ(other_port, "\"undefined\"");
  EXPECT_EQ(other_styles, "1") << "the style applies to pages of every origin";
  EXPECT_EQ(data_page, "\"undefined\"");
}

TEST_F(MainWindowTest, ClosingHidesTheWindowAndShowMainWindowBringsItBackUnreloaded) {
  site.route("/manager", "<!DOCTYPE html><title>Manager</title><p>manager</p>");
  bool shown_at_start = false, hidden_after_close = false, alive_while_hidden = false,
       shown_again = false;
  std::string kept_state;
  shell::WindowGeometry geometry;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    auto window = app.get_window("main");
    shown_at_start = wait_until([&] { return window->is_visible(); });
    geometry = window->inner_geometry();
    // The marker lives on the page's window object, so a reload would lose it.
    evaluate(app, "window.marker = 'still here'");

    window->close();
    hidden_after_close = wait_until([&] { return !window->is_visible(); });
    // Getting an answer from a script shows that the page still runs behind the hidden window.
    alive_while_hidden = evaluate(app, "1 + 1") == "2" && app.get_window("main") != nullptr;

    // The call comes from a thread of its own, and join makes sure it has returned before
    // visibility is polled.
    std::thread([app] { show_main_window(app); }).join();
    shown_again = wait_until([&] { return window->is_visible(); });
    kept_state = evaluate(app, "window.marker");
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(shown_at_start);
  EXPECT_EQ(geometry.width, 1280);
  EXPECT_EQ(geometry.height, 800);
  EXPECT_TRUE(hidden_after_close);
  EXPECT_TRUE(alive_while_hidden);
  EXPECT_TRUE(shown_again);
  EXPECT_EQ(kept_state, "\"still here\"");
  EXPECT_EQ(site.requests().size(), 1u) << "the page was not reloaded";
}

}  // namespace
}  // namespace tidewell
