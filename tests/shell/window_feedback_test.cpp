// What the real application's window tells the user while it works, and how its chrome answers:
// the load progress line, full screen, the file name proposed for printing to a file and the
// context menu's items. Real input through a private X server; the outcome is read back from the
// page and from the window's widgets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtkunixprint.h>

#include "app_driver.h"
#include "gtk_probe.h"
#include "http_server.h"
#include "shell/gtk/load_progress.h"
#include "shell/gtk/page_print.h"

namespace tidewell {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;

constexpr const char* TITLE = "Tidewell";  // the main window's title

// What the progress line did during the loads of the main window's view, recorded on the main
// thread as it happens. Outlives the application.
struct LineRecord {
  std::mutex mutex;
  int shown = 0;  // times the line appeared
  Clock::time_point started, finished;

  void reset() {
    std::lock_guard lock(mutex);
    shown = 0;
    started = finished = {};
  }
  int times_shown() {
    std::lock_guard lock(mutex);
    return shown;
  }
  Clock::duration load_time() {
    std::lock_guard lock(mutex);
    return finished - started;
  }
};

GtkWidget* progress_line() {
  GtkWindow* window = find_toplevel(TITLE);
  return window ? find_descendant(GTK_WIDGET(window), GTK_TYPE_PROGRESS_BAR) : nullptr;
}

bool line_visible(const shell::AppHandle& app) {
  return on_main(app, [] {
    GtkWidget* line = progress_line();
    return line && gtk_widget_get_mapped(line);
  });
}

void watch_line(const shell::AppHandle& app, LineRecord& record) {
  on_main(app, [&record] {
    g_signal_connect(progress_line(), "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto& r = *static_cast<LineRecord*>(data);
                       std::lock_guard lock(r.mutex);
                       ++r.shown;
                     }),
                     &record);
    g_signal_connect(find_web_view(find_toplevel(TITLE)), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       auto& r = *static_cast<LineRecord*>(data);
                       std::lock_guard lock(r.mutex);
                       if (event == WEBKIT_LOAD_STARTED) r.started = Clock::now();
                       if (event == WEBKIT_LOAD_FINISHED) r.finished = Clock::now();
                     }),
                     &record);
  });
}

class WindowFeedbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_private_user_dirs();
    site.route("/manager", "<!DOCTYPE html><title>Manager</title><p>manager");
  }
  PrivateDisplay display;
  LoopbackServer site;
};

TEST_F(WindowFeedbackTest, ASlowLoadShowsTheProgressLineUntilItEndsOrStopsAndAQuickOneShowsNone) {
  Response slow{200, "text/html; charset=utf-8", "<!DOCTYPE html><title>Slow</title><p>slow", {}};
  slow.delay = 3s;
  site.route("/manager/slow", slow);
  site.route("/manager/stuck", Response{200, "text/html", "<title>Stuck</title>", {}, 60s});
  site.route("/manager/quick", "<!DOCTYPE html><title>Quick</title><p>quick");
  LineRecord record;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    watch_line(app, record);
    auto window = app.get_window("main");

    // Slow: the line shows while the server keeps the page back, and goes once it has loaded.
    record.reset();
    window->webview().navigate(site.url("/manager/slow"));
    EXPECT_TRUE(wait_until([&] { return line_visible(app); }, 2900ms));
    ASSERT_TRUE(wait_for_page(app, site.url("/manager/slow")));
    EXPECT_TRUE(wait_until([&] { return !line_visible(app); }));

    // A load that ends without a page (stopped here) takes the line away too.
    window->webview().navigate(site.url("/manager/stuck"));
    ASSERT_TRUE(wait_until([&] { return line_visible(app); }));
    on_main(app, [] { webkit_web_view_stop_loading(find_web_view(find_toplevel(TITLE))); });
    EXPECT_TRUE(wait_until([&] { return !line_visible(app); }));

    // Quick: never shown. A load the busy machine slowed beyond the delay proves nothing, so the
    // page is loaded until one was quick (or the tries run out, which fails).
    bool quick_seen = false;
    for (int i = 0; i < 10 && !quick_seen; ++i) {
      record.reset();
      window->webview().navigate(site.url("/manager/quick?") + std::to_string(i));
      ASSERT_TRUE(wait_for_page(app, site.url("/manager/quick?") + std::to_string(i)));
      if (record.load_time() < shell::gtk::LOAD_PROGRESS_DELAY - 100ms) {
        quick_seen = true;
        EXPECT_EQ(record.times_shown(), 0) << "try " << i;
      }
    }
    EXPECT_TRUE(quick_seen) << "no load was quick on this machine";
  });
  EXPECT_EQ(status, 0);
}

bool press(const shell::AppHandle& app, const std::string& keys) {
  return xdotool_in_window(app, TITLE, {"key", "--clearmodifiers", keys});
}

bool menu_bar_shown(const shell::AppHandle& app) {
  return on_main(app, [] {
    GtkWidget* bar = find_descendant(GTK_WIDGET(find_toplevel(TITLE)), GTK_TYPE_MENU_BAR);
    return bar && gtk_widget_get_mapped(bar);
  });
}

bool find_bar_open(const shell::AppHandle& app) {
  return on_main(app, [] {
    GtkWidget* bar = find_descendant(GTK_WIDGET(find_toplevel(TITLE)), GTK_TYPE_SEARCH_BAR);
    return bar && gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar));
  });
}

double zoom_level(const shell::AppHandle& app) {
  return on_main(
      app, [] { return webkit_web_view_get_zoom_level(find_web_view(find_toplevel(TITLE))); });
}

class FullScreenTest : public WindowFeedbackTest {
 protected:
  void SetUp() override {
    WindowFeedbackTest::SetUp();
    display.start_window_manager();  // only a window manager makes a window full screen
    site.route(
        "/manager/keys",
        "<!DOCTYPE html><title>Keys</title><p>keys<script>window.escapes = 0;"
        "addEventListener('keydown', e => { if (e.key === 'Escape') escapes++; });</script>");
  }
};

TEST_F(FullScreenTest, HidesTheMenuBarKeepsItsShortcutsAndF11OrEscapeLeaveIt) {
  struct Way {
    const char* name;
    std::function<bool(const shell::AppHandle&)> enter, leave;
  };
  const Way ways[] = {
      {"F11, then F11", [](auto& app) { return press(app, "F11"); },
       [](auto& app) { return press(app, "F11"); }},
      {"View menu, then Escape",
       [](auto& app) { return choose_menu_item(app, TITLE, "Toggle Full Screen"); },
       [](auto& app) { return press(app, "Escape"); }},
  };
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    auto window = app.get_window("main");
    window->webview().navigate(site.url("/manager/keys"));
    ASSERT_TRUE(wait_for_page(app, site.url("/manager/keys")));
    ASSERT_TRUE(menu_bar_shown(app));

    // Out of full screen, Escape is the page's.
    ASSERT_TRUE(press_keys_in_web_view(app, TITLE, "Escape"));
    EXPECT_TRUE(wait_until([&] { return evaluate(app, "escapes") == "1"; }));
    EXPECT_FALSE(window->is_fullscreen());

    double zoom = 1.0;
    for (const Way& way : ways) {
      ASSERT_TRUE(way.enter(app)) << way.name;
      ASSERT_TRUE(wait_until([&] { return window->is_fullscreen(); })) << way.name;
      EXPECT_TRUE(wait_until([&] { return !menu_bar_shown(app); })) << way.name;

      // The menu's shortcuts still act: zoom, and find, whose bar Escape closes first.
      ASSERT_TRUE(press(app, "ctrl+equal"));
      EXPECT_TRUE(wait_until([&] { return zoom_level(app) > zoom; })) << way.name;
      zoom = zoom_level(app);
      ASSERT_TRUE(press(app, "ctrl+f"));
      EXPECT_TRUE(wait_until([&] { return find_bar_open(app); })) << way.name;
      ASSERT_TRUE(press(app, "Escape"));
      EXPECT_TRUE(wait_until([&] { return !find_bar_open(app); })) << way.name;
      EXPECT_FALSE(wait_until([&] { return !window->is_fullscreen(); }, 1s))
          << way.name << ": the first Escape only closed the find bar";

      ASSERT_TRUE(way.leave(app)) << way.name;
      EXPECT_TRUE(wait_until([&] { return !window->is_fullscreen(); })) << way.name;
      EXPECT_TRUE(wait_until([&] { return menu_bar_shown(app); })) << way.name;
    }
    EXPECT_EQ(evaluate(app, "escapes"), "1") << "the page never saw the Escapes that left";
  });
  EXPECT_EQ(status, 0);
}

GtkWidget* print_dialog() {
  return find_print_dialog(TITLE);
}

// Main thread: chooses the dialog's "Print to File" printer, as a click on it in the list does;
// false while the list does not hold it yet.
bool choose_print_to_file(GtkWidget* dialog) {
  auto* list = GTK_TREE_VIEW(find_descendant(dialog, GTK_TYPE_TREE_VIEW));
  GtkTreeModel* model = list ? gtk_tree_view_get_model(list) : nullptr;
  if (!model) return false;
  // The printer column holds plain objects.
  GtkTreeIter row;
  for (bool more = gtk_tree_model_get_iter_first(model, &row); more;
       more = gtk_tree_model_iter_next(model, &row)) {
    for (int c = 0; c < gtk_tree_model_get_n_columns(model); ++c) {
      if (!g_type_is_a(gtk_tree_model_get_column_type(model, c), G_TYPE_OBJECT)) continue;
      GObject* object = nullptr;
      gtk_tree_model_get(model, &row, c, &object, -1);
      const bool to_file =
          GTK_IS_PRINTER(object) && gtk_printer_is_virtual(GTK_PRINTER(object)) &&
          std::string_view(gtk_printer_get_name(GTK_PRINTER(object))) == "Print to File";
      if (object) g_object_unref(object);
      if (to_file) {
        gtk_tree_selection_select_iter(gtk_tree_view_get_selection(list), &row);
        return true;
      }
    }
  }
  return false;
}

// Main thread: the file the open print dialog would print to (a file: URI), once its printer is
// "Print to File".
std::string print_file_of(GtkWidget* dialog) {
  GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(GTK_PRINT_UNIX_DIALOG(dialog));
  const char* uri = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI);
  std::string file = uri ? uri : "";
  g_object_unref(settings);
  return file;
}

TEST_F(WindowFeedbackTest, PrintingToAFileProposesThePagesTitleAsTheFileName) {
  site.route("/manager/report",
             "<!DOCTYPE html><title> Harbour dues 3/4 </title><p>report"
             "<button id=p onclick='window.print()'>print</button>");
  struct Way {
    const char* name;
    std::function<bool(const shell::AppHandle&)> open;
  };
  const Way ways[] = {
      {"Ctrl+P", [](auto& app) { return press_keys_in_web_view(app, TITLE, "ctrl+p"); }},
      {"window.print()",
       [](auto& app) {
         app.get_window("main")->webview().evaluate_script("window.print()", {});
         return true;
       }},
  };
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    app.get_window("main")->webview().navigate(site.url("/manager/report"));
    ASSERT_TRUE(wait_for_page(app, site.url("/manager/report")));
    for (const Way& way : ways) {
      ASSERT_TRUE(way.open(app)) << way.name;
      ASSERT_TRUE(wait_until([&] {
        return on_main(app, [] { return print_dialog() != nullptr; });
      })) << way.name;
      std::string file;
      EXPECT_TRUE(wait_until([&] {
        file = on_main(app, [] {
          GtkWidget* dialog = print_dialog();
          return dialog && choose_print_to_file(dialog) ? print_file_of(dialog) : std::string();
        });
        return !file.empty();
      })) << way.name;
      EXPECT_TRUE(file.starts_with("file:///") && file.ends_with("/Harbour%20dues%203-4.pdf"))
          << way.name << ": " << file;
      on_main(app, [] {
        if (GtkWidget* dialog = print_dialog())
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
      });
      EXPECT_TRUE(
          wait_until([&] { return on_main(app, [] { return print_dialog() == nullptr; }); }));
    }
  });
  EXPECT_EQ(status, 0);
}

TEST(PrintFileName, IsTheTitleWithoutSlashesControlsOrOuterSpaces) {
  using shell::gtk::print_file_name;
  EXPECT_EQ(print_file_name(" Harbour dues 3/4 "), "Harbour dues 3-4");
  EXPECT_EQ(print_file_name("a\tb\nc"), "a b c");
  EXPECT_EQ(print_file_name("../.."), "..-..");
  EXPECT_EQ(print_file_name("   "), std::nullopt);
  EXPECT_EQ(print_file_name(""), std::nullopt);
}

// The labels of the context menu shown now, "-" for a separator, in order.
std::vector<std::string> context_menu_labels(GtkMenuItem* any_item) {
  std::vector<std::string> labels;
  GList* children =
      gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(GTK_WIDGET(any_item))));
  for (GList* c = children; c; c = c->next) {
    if (!gtk_widget_get_visible(GTK_WIDGET(c->data))) continue;
    if (GTK_IS_SEPARATOR_MENU_ITEM(c->data)) {
      labels.push_back("-");
    } else if (const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(c->data))) {
      std::string text = label;
      std::erase(text, '_');
      labels.push_back(text);
    }
  }
  g_list_free(children);
  return labels;
}

TEST_F(WindowFeedbackTest, ContextMenuOfAMisspeltWordOffersNoItemThatCannotWork) {
  ::setenv("LANGUAGE", "en_US", 1);  // the test machine has the en_US dictionary
  site.route("/manager/note",
             "<!DOCTYPE html><title>Note</title><body style='margin:0'>"
             "<textarea id=note spellcheck=true style='position:absolute;left:0;top:0;margin:0;"
             "padding:0;border:0;width:700px;height:120px;font:32px/40px monospace'>"
             "recieve the mail</textarea>");
  std::vector<std::string> labels;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    app.get_window("main")->webview().navigate(site.url("/manager/note"));
    ASSERT_TRUE(wait_for_page(app, site.url("/manager/note")));
    ASSERT_TRUE(press_keys_in_web_view(app, TITLE, "Tab"));
    ASSERT_TRUE(xdotool_at_web_view(app, TITLE, 40, 20, {"click", "3"}));
    ASSERT_TRUE(wait_until([&] {
      return on_main(app, [] { return find_popup_menu_item("Ignore Spelling") != nullptr; });
    }));
    labels = on_main(app, [] {
      GtkMenuItem* item = find_popup_menu_item("Ignore Spelling");
      auto shown = context_menu_labels(item);
      gtk_menu_shell_deactivate(GTK_MENU_SHELL(gtk_widget_get_parent(GTK_WIDGET(item))));
      return shown;
    });
  });
  EXPECT_EQ(status, 0);
  std::string all;
  for (const auto& l : labels) all += l + " | ";
  EXPECT_NE(std::ranges::find(labels, "receive"), labels.end()) << all;
  EXPECT_EQ(std::ranges::find(labels, "Learn Spelling"), labels.end()) << all;
  EXPECT_EQ(std::ranges::find(labels, "Ignore Grammar"), labels.end()) << all;
  // Nothing left behind by the items taken out: no separator first, last or twice in a row.
  ASSERT_FALSE(labels.empty());
  EXPECT_NE(labels.front(), "-") << all;
  EXPECT_NE(labels.back(), "-") << all;
  EXPECT_EQ(
      std::ranges::adjacent_find(labels, [](auto& a, auto& b) { return a == "-" && b == "-"; }),
      labels.end())
      << all;
}

}  // namespace
}  // namespace tidewell
