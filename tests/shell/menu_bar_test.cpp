// The menu bar of the real application's window: what it shows, and what its standard items do
// to the window and its web view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_driver.h"
#include "gtk_probe.h"
#include "http_server.h"

namespace tidewell {
namespace {

using namespace testing;

// Drives the menu bar through GTK and watches the effect on the window, the web view and the
// application. Each test starts the application with run_app, waits for the manager page, chooses
// items by their visible labels and polls until the effect shows, since menu actions need not
// finish at once. TITLE serves twice: it finds the window, and it is also the label of the first
// submenu, through which menu_outline reaches the bar. Labels are looked up without the
// underscores that mark mnemonics.
constexpr const char* TITLE = "Tidewell";  // the main window's title

// Each submenu as "Title: item | item | - | item", separators as "-".
std::vector<std::string> menu_outline(GtkWindow* window) {
  std::vector<std::string> outline;
  GtkMenuItem* first = find_menu_item(window, TITLE);
  if (!first) return outline;
  GtkWidget* bar = gtk_widget_get_parent(GTK_WIDGET(first));
  // The caller owns the returned list but not the widgets in it, so only the list is freed, here
  // and for the items below.
  GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* t = tops; t; t = t->next) {
    std::string line = gtk_menu_item_get_label(GTK_MENU_ITEM(t->data));
    line += ":";
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data));
    GList* items = gtk_container_get_children(GTK_CONTAINER(submenu));
    for (GList* i = items; i; i = i->next) {
      const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
      // The first item follows the colon after a space and later ones after a bar, as in "_Window:
      // Mi_nimize | Ma_ximize". A null label also becomes "-", because a std::string can't be
      // built from null.
      line += std::string(i == items ? " " : " | ") +
              (GTK_IS_SEPARATOR_MENU_ITEM(i->data) || !label ? "-" : label);
    }
    g_list_free(items);
    outline.push_back(line);
  }
  g_list_free(tops);
  return outline;
}

// The page offers a paragraph to copy from and an empty text box to paste into.
class MenuBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_private_user_dirs();
    site.route("/manager",
               "<!DOCTYPE html><title>Manager</title>"
               "<p id=source>hello menu</p><textarea id=box></textarea>");
  }
  LoopbackServer site;
};

// The labels as GTK holds them: an underscore marks each mnemonic letter.
TEST_F(MenuBarTest, ShowsTheFourSubmenusWithoutMacOnlyItemsEachItemWithItsOwnMnemonic) {
  std::vector<std::string> outline;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    // GTK may be used only on its main thread, so the outline is built there and handed back as
    // plain strings.
    outline = on_main(app, [] { return menu_outline(find_toplevel(TITLE)); });
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(outline,
            (std::vector<std::string>{
                "_Tidewell: _About Tidewell | - | _Print\u2026 | - | _Quit Tidewell",
                "_Edit: _Undo | _Redo | - | Cu_t | _Copy | _Paste | Select _All | - | _Find\u2026",
                "_View: _Reload | Reload _Everything | - | _Actual Size | _Zoom In | Zoom _Out | "
                "- | Toggle _Full Screen",
                "_Window: Mi_nimize | Ma_ximize | - | _Close Window",
            }));
}

TEST_F(MenuBarTest, EditItemsActOnTheWebView) {
  std::string pasted, undone;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    // Copy acts on the current selection and Paste on the focused element, so the script sets up
    // each before the item is chosen.
    evaluate(app, "getSelection().selectAllChildren(document.getElementById('source'))");
    ASSERT_TRUE(choose_menu_item(app, TITLE, "Copy"));
    evaluate(app, "document.getElementById('box').focus()");
    ASSERT_TRUE(choose_menu_item(app, TITLE, "Paste"));
    // The result isn't asserted: on a timeout the value read next is still empty, and the check
    // after run_app reports it. evaluate shows an empty string as two quotes.
    wait_until([&] { return evaluate(app, "document.getElementById('box').value") != "\"\""; });
    pasted = evaluate(app, "document.getElementById('box').value");
    ASSERT_TRUE(choose_menu_item(app, TITLE, "Undo"));
    wait_until([&] { return evaluate(app, "document.getElementById('box').value") == "\"\""; });
    undone = evaluate(app, "document.getElementById('box').value");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(pasted, "\"hello menu\"");
  EXPECT_EQ(undone, "\"\"");
}

TEST_F(MenuBarTest, WindowItemsMaximiseMinimiseGoFullScreenAndCloseByHiding) {
  // Set up before run_app so that the application opens on this display. Maximising, minimising
  // and full screen are requests that a window manager carries out, so one has to be running.
  PrivateDisplay display;
  display.start_window_manager();
  // Reads one GDK state flag on the main thread.
  auto state = [](const shell::AppHandle& app, GdkWindowState flag) {
    return on_main(app, [flag] {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(find_toplevel(TITLE)));
      return (gdk_window_get_state(gdk) & flag) != 0;
    });
  };
  bool maximised = false, restored = false, full = false, windowed = false, minimised = false,
       hidden = false;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    auto window = app.get_window("main");
    ASSERT_TRUE(wait_until([&] { return window->is_visible(); }));

    choose_menu_item(app, TITLE, "Maximize");
    maximised = wait_until([&] { return state(app, GDK_WINDOW_STATE_MAXIMIZED); });
    // The same item toggles, so choosing it again restores the window. Waiting for each state
    // before the next choice keeps the steps from overtaking one another.
    choose_menu_item(app, TITLE, "Maximize");
    restored = wait_until([&] { return !state(app, GDK_WINDOW_STATE_MAXIMIZED); });

    choose_menu_item(app, TITLE, "Toggle Full Screen");
    full = wait_until([&] { return state(app, GDK_WINDOW_STATE_FULLSCREEN); });
    choose_menu_item(app, TITLE, "Toggle Full Screen");
    windowed = wait_until([&] { return !state(app, GDK_WINDOW_STATE_FULLSCREEN); });

    choose_menu_item(app, TITLE, "Minimize");
    minimised = wait_until([&] { return window->is_minimized(); });
    // Brought back from code, and waited for, so that the Close Window step starts from a window
    // that isn't minimised.
    window->unminimize();
    ASSERT_TRUE(wait_until([&] { return !window->is_minimized(); }));

    choose_menu_item(app, TITLE, "Close Window");
    hidden = wait_until([&] { return !window->is_visible(); });
    EXPECT_NE(app.get_window("main"), nullptr) << "hidden, not destroyed";
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(maximised);
  EXPECT_TRUE(restored);
  EXPECT_TRUE(full);
  EXPECT_TRUE(windowed);
  EXPECT_TRUE(minimised);
  EXPECT_TRUE(hidden);
}

TEST_F(MenuBarTest, AboutShowsTheNameAndVersionAndQuitEndsTheApplication) {
  std::string about;
  bool ended_by_quit = false;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    ASSERT_TRUE(choose_menu_item(app, TITLE, "About Tidewell"));
    // The dialog may appear some time after the item is chosen, so the windows are searched again
    // until a visible about dialog gives its text.
    wait_until([&] {
      about = on_main(app, [] {
        std::string found;
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next) {
          // The type is tested first, since the list holds every toplevel of the process, the main
          // window included.
          if (!GTK_IS_ABOUT_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data)))
            continue;
          auto* dialog = GTK_ABOUT_DIALOG(w->data);
          found = std::string(gtk_about_dialog_get_program_name(dialog)) + " " +
                  gtk_about_dialog_get_version(dialog);
        }
        g_list_free(windows);
        return found;
      });
      return !about.empty();
    });

    // Comes last, because the application can't be driven once it has quit.
    ASSERT_TRUE(choose_menu_item(app, TITLE, "Quit Tidewell"));
    // The loop has ended once the application lets go of its windows.
    ended_by_quit = wait_until([&] { return app.get_window("main") == nullptr; });
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(about, "Tidewell 0.1.0");
  EXPECT_TRUE(ended_by_quit);
}

}  // namespace
}  // namespace tidewell
