// The window and its pages follow the desktop's light or dark style, as the desktop portal gives
// it on a private session bus; what the user chose in GTK's own settings keeps its effect.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app_driver.h"
#include "desktop_stand_ins.h"
#include "gtk_probe.h"
#include "http_server.h"
#include "offline/offline.h"

namespace tidewell {
namespace {

using namespace testing;

constexpr const char* TITLE = "Tidewell";
// A bare JavaScript expression, so that .matches or .addEventListener can be appended to it, both
// in PAGE and in evaluate calls.
constexpr const char* DARK_QUERY = "matchMedia('(prefers-color-scheme: dark)')";

// The page notes what it saw when its first script ran, and every change after.
const std::string PAGE = std::string(
                             "<!DOCTYPE html><title>Manager</title><script>"
                             "window.firstSeen = ") +
                         DARK_QUERY + ".matches; window.changes = [];" + DARK_QUERY +
                         ".addEventListener('change', e => changes.push(e.matches));"
                         "</script><p>page</p>";

// Main thread: the mean brightness (0 to 255) of the menu bar as the window draws it.
double menu_bar_brightness() {
  GtkWindow* window = find_toplevel(TITLE);
  GtkMenuItem* first = window ? find_menu_item(window, TITLE) : nullptr;
  // -1 lies outside the 0 to 255 range and stands for "nothing to measure".
  if (!first) return -1;
  GtkWidget* bar = gtk_widget_get_parent(GTK_WIDGET(first));
  int x = 0, y = 0;
  // The whole window is drawn below, so the bar's corner is needed in window coordinates to pick
  // out its pixels.
  gtk_widget_translate_coordinates(bar, GTK_WIDGET(window), 0, 0, &x, &y);
  const int width = gtk_widget_get_allocated_width(bar);
  const int height = gtk_widget_get_allocated_height(bar);
  if (width <= 0 || height <= 0) return -1;
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_RGB24, gtk_widget_get_allocated_width(GTK_WIDGET(window)),
      gtk_widget_get_allocated_height(GTK_WIDGET(window)));
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(GTK_WIDGET(window), cr);
  cairo_destroy(cr);
  // Cairo requires a flush before the pixel data is read directly.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // Rows are stepped by the stride, since cairo may pad them beyond width * 4 bytes.
  const int stride = cairo_image_surface_get_stride(surface);
  double sum = 0;
  for (int row = y; row < y + height; ++row) {
    for (int column = x; column < x + width; ++column) {
      const unsigned char* p = data + row * stride + column * 4;  // B, G, R, unused
      // Rec. 709 weights, which add up to 1: a white pixel counts 255, a pure green one about 182.
      // The byte order is that of RGB24 on a little-endian machine.
      sum += 0.0722 * p[0] + 0.7152 * p[1] + 0.2126 * p[2];
    }
  }
  cairo_surface_destroy(surface);
  return sum / (double(width) * height);
}

bool menu_bar_is_dark(const shell::AppHandle& app) {
  // The drawing has to happen on GTK's main thread, hence on_main; 128 is the middle of the
  // brightness range.
  return on_main(app, [] { return menu_bar_brightness(); }) < 128;
}

enum class Portal { NoBus, None, WithReadOne, ReadOnly };

struct StyleCase {
  const char* name;
  Portal portal;
  std::uint32_t color_scheme;
  const char* gtk_theme;     // GTK_THEME, or null
  const char* settings_ini;  // the user's gtk-3.0/settings.ini, or null
  bool dark;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name
// instead of its raw bytes.
void PrintTo(const StyleCase& c, std::ostream* out) {
  *out << c.name;
}

class DesktopStyleTest : public ::testing::TestWithParam<StyleCase> {
 protected:
  // The private directories must be in place before the test body writes settings.ini under
  // XDG_CONFIG_HOME.
  void SetUp() override {
    use_private_user_dirs();
    site.route("/manager", PAGE);
  }
  LoopbackServer site;
};

TEST_P(DesktopStyleTest, WindowAndPageTakeTheStyleFromTheStart) {
  const StyleCase& c = GetParam();
  std::optional<PrivateSessionBus> bus;
  if (c.portal == Portal::NoBus) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  } else {
    bus.emplace();
  }
  std::optional<PortalStandIn> portal;
  if (c.portal > Portal::None) portal.emplace(c.color_scheme, c.portal == Portal::WithReadOne);
  // The environment belongs to the whole process, so the variable is removed again after run_app,
  // before the next case runs.
  if (c.gtk_theme) ::setenv("GTK_THEME", c.gtk_theme, 1);
  if (c.settings_ini) {
    auto folder = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "gtk-3.0";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "settings.ini") << "[Settings]\n" << c.settings_ini << "\n";
  }
  const std::string dark = c.dark ? "true" : "false";
  std::string first_seen, now, changes;
  // Starts as the opposite of the expected value, so the final check fails if the callback returns
  // before measuring.
  bool menu_dark = !c.dark;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    first_seen = evaluate(app, "firstSeen");
    now = evaluate(app, std::string(DARK_QUERY) + ".matches");
    changes = evaluate(app, "JSON.stringify(changes)");
    menu_dark = menu_bar_is_dark(app);
  });
  ::unsetenv("GTK_THEME");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(first_seen, dark) << "the page's first script";
  EXPECT_EQ(now, dark);
  // evaluate gives back JSON text. The page's JSON.stringify already made a string, so the empty
  // list arrives with quotes around it.
  EXPECT_EQ(changes, "\"[]\"") << "no switch after the start";
  EXPECT_EQ(menu_dark, c.dark);
}

// The lambda makes the case's name the last part of the test's name, so names must be unique and
// hold only characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopStyleTest,
    ::testing::Values(
        StyleCase{"NoSessionBus", Portal::NoBus, 0, nullptr, nullptr, false},
        StyleCase{"NoPortal", Portal::None, 0, nullptr, nullptr, false},
        StyleCase{"PortalPrefersDark", Portal::WithReadOne, 1, nullptr, nullptr, true},
        StyleCase{"OlderPortalWithReadAlonePrefersDark", Portal::ReadOnly, 1, nullptr, nullptr,
                  true},
        StyleCase{"PortalPrefersLight", Portal::WithReadOne, 2, nullptr, nullptr, false},
        StyleCase{"PortalWithoutPreference", Portal::WithReadOne, 0, nullptr, nullptr, false},
        StyleCase{"PortalSaysAValueItDoesNotKnow", Portal::WithReadOne, 7, nullptr, nullptr, false},
        StyleCase{"UsersGtkThemeDarkWithoutPortal", Portal::None, 0, "Adwaita:dark", nullptr, true},
        StyleCase{"UsersSettingsDarkThoughThePortalPrefersLight", Portal::WithReadOne, 2, nullptr,
                  "gtk-application-prefer-dark-theme=true", true}),
    [](const auto& info) { return std::string(info.param.name); });

class DesktopStyleSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override { use_private_user_dirs(); }
  LoopbackServer site;
};

TEST_F(DesktopStyleSwitchTest, ASwitchWhileOpenReachesTheWindowAndThePage) {
  site.route("/manager", PAGE);
  PrivateSessionBus bus;
  PortalStandIn portal(0);
  std::string changes;
  bool light_at_first = false, dark_after = false, light_again = false;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    light_at_first = !menu_bar_is_dark(app);
    portal.set_color_scheme(1);
    // Waits for the page's change event before measuring the bar, since the new value travels over
    // the bus. Going from 0 to 1 records true, and from 1 to 2 records false, which gives the
    // [true,false] checked at the end.
    ASSERT_TRUE(wait_until([&] { return evaluate(app, "changes.length") == "1"; }));
    dark_after = menu_bar_is_dark(app);
    portal.set_color_scheme(2);
    ASSERT_TRUE(wait_until([&] { return evaluate(app, "changes.length") == "2"; }));
    light_again = !menu_bar_is_dark(app);
    changes = evaluate(app, "JSON.stringify(changes)");
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(light_at_first);
  EXPECT_TRUE(dark_after);
  EXPECT_TRUE(light_again);
  EXPECT_EQ(changes, "\"[true,false]\"");
}

TEST_F(DesktopStyleSwitchTest, TheOfflinePageKeepsItsLightLookOnADarkDesktop) {
  PrivateSessionBus bus;
  PortalStandIn portal(1);
  std::string site_url;
  {
    LoopbackServer closed;  // an ephemeral port that is free again once this closes
    site_url = closed.url("/");
  }
  std::string background, text, desktop_dark;
  bool menu_dark = false;
  int status = run_app(loopback_config(site_url), [&](const shell::AppHandle& app) {
    // Nothing listens on the site's port any more, so the load fails and the window shows the
    // offline page, which is a data: URL.
    ASSERT_TRUE(wait_for_page(app, "data:"));
    background = evaluate(app, "getComputedStyle(document.body).backgroundColor");
    text = evaluate(app, "getComputedStyle(document.querySelector('h1')).color");
    desktop_dark = evaluate(app, std::string(DARK_QUERY) + ".matches");
    menu_dark = menu_bar_is_dark(app);
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(menu_dark);
  // Fixed light colours, expected although the menu bar is dark and the page's own query answers
  // true.
  EXPECT_EQ(background, "\"rgb(244, 247, 245)\"");
  EXPECT_EQ(text, "\"rgb(20, 51, 44)\"");
  EXPECT_EQ(desktop_dark, "true") << "the page knows the desktop is dark, and keeps its look";
}

}  // namespace
}  // namespace tidewell
