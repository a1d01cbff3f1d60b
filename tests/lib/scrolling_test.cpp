// Scrolling in the running application, on a private X server: the mouse wheel as buttons 4 and 5
// through the X server's test extension, the scroll positions read back from the page.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include <gdk/gdk.h>

#include "app_driver.h"
#include "gtk_probe.h"
#include "http_server.h"
#include "lib/menu.h"
#include "process.h"
#include "shell/gtk/gobject_ptr.h"
#include "window_manager.h"

namespace tidewell {
namespace {

using namespace testing;
using shell::gtk::GCharPtr;

constexpr int WHEEL_DOWN = 5, WHEEL_UP = 4;

// Main thread: the main window's web view, once it is on screen.
WebKitWebView* shown_web_view() {
  GtkWindow* window = find_toplevel("Tidewell");
  WebKitWebView* view = window ? find_web_view(window) : nullptr;
  return view && gtk_widget_get_mapped(GTK_WIDGET(view)) ? view : nullptr;
}

// Turns the wheel `notches` times with the pointer at (x, y) of the web view, as a mouse does.
void turn_wheel(const shell::AppHandle& app, int x, int y, int button, int notches) {
  auto origin = on_main(app, [] {
    std::optional<std::pair<int, int>> at;
    if (WebKitWebView* view = shown_web_view()) {
      GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
      GtkAllocation allocation;
      gtk_widget_get_allocation(GTK_WIDGET(view), &allocation);
      int ox = 0, oy = 0;
      gdk_window_get_origin(window, &ox, &oy);
      // A widget without a window of its own is placed by its allocation within its parent's.
      if (!gtk_widget_get_has_window(GTK_WIDGET(view))) ox += allocation.x, oy += allocation.y;
      at.emplace(ox, oy);
    }
    return at;
  });
  ASSERT_TRUE(origin) << "the web view is not on screen";
  GCharPtr xdotool(g_find_program_in_path("xdotool"));
  ASSERT_TRUE(xdotool) << "xdotool is missing";
  auto result = run_process({xdotool.get(), "mousemove", std::to_string(origin->first + x),
                             std::to_string(origin->second + y), "click", "--repeat",
                             std::to_string(notches), "--delay", "40", std::to_string(button)});
  ASSERT_EQ(result.exit_status, 0) << "xdotool failed";
}

// A touchpad's two-finger swipe: GTK's smooth scroll events, which the X server's test extension
// cannot make, handed to the web view the way GTK hands it a touchpad's.
void swipe(const shell::AppHandle& app, int x, int y, double dy) {
  ASSERT_TRUE(on_main(app, [x, y, dy] {
    WebKitWebView* view = shown_web_view();
    if (!view) return false;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(view));
    for (int i = 0; i < 5; ++i) {
      GdkEvent* event = gdk_event_new(GDK_SCROLL);
      event->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view))));
      event->scroll.direction = GDK_SCROLL_SMOOTH;
      event->scroll.delta_y = dy / 5;
      event->scroll.x = x;
      event->scroll.y = y;
      event->scroll.time = GDK_CURRENT_TIME;
      gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    return true;
  }));
}

int number(const shell::AppHandle& app, const std::string& js) {
  const std::string value = evaluate(app, "Math.round(" + js + ")");
  try {
    return std::stoi(value);
  } catch (const std::exception&) {
    ADD_FAILURE() << js << " gave " << value;
    return -1;
  }
}

bool becomes(const shell::AppHandle& app, const std::string& js,
             const std::function<bool(int)>& wanted) {
  return wait_until([&] { return wanted(number(app, js)); });
}

const auto POSITIVE = [](int v) { return v > 0; };
const auto ZERO = [](int v) { return v == 0; };

// Wheels down until `position` has left 0. A few tries: wheel events that arrive before a freshly
// loaded page can take them are dropped, while a page that does not scroll never does.
bool wheel_scrolls(const shell::AppHandle& app, int x, int y, const std::string& position) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    turn_wheel(app, x, y, WHEEL_DOWN, 3);
    if (wait_until([&] { return number(app, position) > 0; }, 3s)) return true;
  }
  return false;
}

class ScrollingTest : public ::testing::Test {
 protected:
  void SetUp() override { use_private_user_dirs(); }
  LoopbackServer site;
};

// A scrollable box at the top left, then a page several windows tall.
constexpr const char* TALL_PAGE =
    "<!DOCTYPE html><title>Tall</title>%STYLE%<body style=\"margin:0\">"
    "<div id=\"box\" style=\"width:400px;height:200px;overflow:auto\">"
    "<div style=\"height:3000px\"></div></div><div style=\"height:6000px\"></div></body>";

std::string tall_page(const std::string& style) {
  std::string page = TALL_PAGE;
  page.replace(page.find("%STYLE%"), 7, style);
  return page;
}

TEST_F(ScrollingTest, WheelAndTouchpadScrollThePageAndItsScrollableElements) {
  site.route("/manager", tall_page(""));
  // A page that turns overscroll off at its root itself, as firmly as CSS allows.
  site.route("/manager/own-root-style",
             tall_page("<style>html { overscroll-behavior: none !important; }</style>"));

  struct Seen {
    bool down = false, up = false;
  };
  Seen manager, own_style;
  bool swiped = false, box_scrolled = false, zoomed = false, zoomed_scrolled = false;
  int page_while_box = -1;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    ASSERT_TRUE(
        wait_until([&] { return on_main(app, [] { return shown_web_view() != nullptr; }); }));

    const std::pair<const char*, Seen*> pages[] = {{"/manager", &manager},
                                                   {"/manager/own-root-style", &own_style}};
    for (const auto& [path, seen] : pages) {
      SCOPED_TRACE(path);
      app.get_window("main")->webview().navigate(site.url(path));
      ASSERT_TRUE(wait_for_page(app, site.url(path)));
      seen->down = wheel_scrolls(app, 800, 400, "scrollY");
      turn_wheel(app, 800, 400, WHEEL_UP, 6);
      seen->up = becomes(app, "scrollY", ZERO);
    }

    swipe(app, 800, 400, 4.0);
    swiped = becomes(app, "scrollY", POSITIVE);
    evaluate(app, "scrollTo(0, 0)");
    ASSERT_TRUE(becomes(app, "scrollY", ZERO));

    box_scrolled = wheel_scrolls(app, 100, 100, "document.getElementById('box').scrollTop");
    page_while_box = number(app, "scrollY");

    // The menu's Zoom In, twice: the page is laid out larger, and the wheel still scrolls it.
    const int width = number(app, "innerWidth");
    on_main(app, [app] {
      handle_menu_event(app, "zoom-in");
      handle_menu_event(app, "zoom-in");
    });
    zoomed = becomes(app, "innerWidth", [width](int w) { return w > 0 && w < width; });
    zoomed_scrolled = wheel_scrolls(app, 800, 400, "scrollY");
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(manager.down) << "the wheel scrolls the page down";
  EXPECT_TRUE(manager.up) << "and back up";
  EXPECT_TRUE(own_style.down) << "also where the page's own style turns overscroll off";
  EXPECT_TRUE(own_style.up);
  EXPECT_TRUE(swiped) << "a touchpad's smooth scrolling scrolls the page";
  EXPECT_TRUE(box_scrolled) << "the wheel over a scrollable element scrolls that element";
  EXPECT_EQ(page_while_box, 0) << "and not the page";
  EXPECT_TRUE(zoomed);
  EXPECT_TRUE(zoomed_scrolled) << "the wheel scrolls a zoomed page";
}

TEST_F(ScrollingTest, AScrollableBodyAtItsEndDoesNotScrollThePage) {
  // The body scrolls on its own inside a taller page: the injected style keeps its overscroll
  // from chaining to the page.
  site.route("/manager",
             "<!DOCTYPE html><html style=\"overflow:auto;min-height:4000px\"><title>Body</title>"
             "<body style=\"margin:0;height:300px;overflow:auto\">"
             "<div style=\"height:3000px\"></div></body></html>");
  bool at_end = false, wheeled = false, page_still = false, page_scrolls = false;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    ASSERT_TRUE(
        wait_until([&] { return on_main(app, [] { return shown_web_view() != nullptr; }); }));
    evaluate(app,
             "window.wheels = 0; addEventListener('wheel', () => ++wheels, {passive: true});"
             "document.body.scrollTop = document.body.scrollHeight");
    at_end = becomes(app,
                     "document.body.scrollHeight - document.body.clientHeight - "
                     "document.body.scrollTop",
                     ZERO);
    turn_wheel(app, 200, 150, WHEEL_DOWN, 5);
    wheeled = becomes(app, "wheels", [](int n) { return n >= 5; });
    // Nothing is expected to happen: a while without any scrolling of the page is the check.
    page_still = !wait_until([&] { return number(app, "scrollY") > 0; }, 1500ms);
    // Below the body the same wheel scrolls the page, so the events could have.
    page_scrolls = wheel_scrolls(app, 200, 500, "scrollY");
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(at_end);
  EXPECT_TRUE(wheeled) << "the page received the wheel events";
  EXPECT_TRUE(page_still) << "the body's overscroll chained to the page";
  EXPECT_TRUE(page_scrolls);
}

}  // namespace
}  // namespace tidewell

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(
      std::make_unique<tidewell::testing::WindowManagerDisplay>().release());
  return RUN_ALL_TESTS();
}
