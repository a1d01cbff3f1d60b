// The main window's hooks in the real application: what stays in the window, what goes to the
// desktop's default handler, and where downloads land.
#include "lib/hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <span>
#include <sstream>

#include "app_driver.h"
#include "desktop_stand_ins.h"
#include "gtk_probe.h"
#include "http_server.h"
#include "lib/deep_links.h"
#include "lib/downloads.h"
#include "lib/main_window.h"
#include "updates/update_loop.h"
#include "url/percent_encode.h"

namespace tidewell {
namespace {

using namespace testing;
using ::testing::PrintToString;
namespace fs = std::filesystem;

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class HooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_private_user_dirs();
    handler.emplace();
    site.route("/manager", "<!DOCTYPE html><title>Manager</title><p>manager");
  }
  std::optional<RecordingHandler> handler;
  LoopbackServer site;
  LoopbackServer other;  // another origin: the site's host on another port
};

TEST_F(HooksTest, TopLevelLoadsStayRedirectLeaveOrAreDropped) {
  other.route("/page", "<!DOCTYPE html><p>elsewhere");
  enum class Outcome { Stays, Manager, Retried, Opened, Dropped };
  struct Case {
    std::string address;
    Outcome outcome;
  };
  const Case cases[] = {
      {site.url("/sign-in"), Outcome::Stays},
      {site.url("/manager/reports.html"), Outcome::Stays},
      {site.url("/?from=root#top"), Outcome::Manager},
      {"tidewell-retry:again", Outcome::Retried},
      {other.url("/page"), Outcome::Opened},
      {site.url("/pricing"), Outcome::Opened},
      {site.url("/Manager"), Outcome::Opened},
      {"mailto:harbour@example.com", Outcome::Opened},
      {"tel:+441234567890", Outcome::Opened},
      {"file:///etc/hostname", Outcome::Dropped},
      {"tidewell-desktop://open", Outcome::Dropped},
  };
  site.route("/sign-in", "<!DOCTYPE html><p>sign in");
  site.route("/manager/reports.html", "<!DOCTYPE html><p>reports");
  site.route("/pricing", "<!DOCTYPE html><p>pricing");
  site.route("/Manager", "<!DOCTYPE html><p>not the manager");

  std::vector<std::string> failures;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager"))) << "the first load is allowed";
    auto& view = app.get_window("main")->webview();
    int step = 0;
    for (const auto& c : cases) {
      // A fresh page of the site before each case, so that "stays put" can be told apart.
      const std::string before = site.url("/manager?step=" + std::to_string(++step));
      view.navigate(before);
      ASSERT_TRUE(wait_for_page(app, before));
      evaluate(app, "window.marker = 1");
      view.navigate(c.address);
      bool ok = false;
      switch (c.outcome) {
        case Outcome::Stays:
          ok = wait_for_page(app, c.address);
          break;
        case Outcome::Manager:
          ok = wait_until(
              [&] { return evaluate(app, "location.href") == quoted(site.url("/manager")); });
          break;
        case Outcome::Retried:
          // The site is up: the retry loads the last page of the site afresh.
          ok = wait_until([&] { return evaluate(app, "window.marker") == "undefined"; }) &&
               wait_for_page(app, before);
          break;
        case Outcome::Opened:
          ok = handler->wait_for(c.address) && evaluate(app, "location.href") == quoted(before);
          break;
        case Outcome::Dropped: {
          // Loads are decided in order: once the next page shows, the dropped one was decided.
          const std::string after = site.url("/manager?after=" + std::to_string(step));
          view.navigate(after);
          auto opened = handler->opened();
          ok = wait_for_page(app, after) && std::ranges::find(opened, c.address) == opened.end();
          break;
        }
      }
      if (!ok) failures.push_back(c.address);
    }
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(other.requests(), std::vector<std::string>{}) << "refused loads never reach the server";
  const auto requests = site.requests();
  EXPECT_EQ(std::ranges::count(requests, "/?from=root"), 0);
  EXPECT_EQ(std::ranges::count(requests, "/pricing"), 0);
}

TEST_F(HooksTest, FramesOfAnotherOriginAreRefusedAndLocalFramesLoad) {
  other.route("/framed", "<!DOCTYPE html><p>framed");
  site.route(
      "/manager/frames",
      "<!DOCTYPE html><script>window.loaded = [];"
      "addEventListener('message', e => loaded.push(e.data));</script>"
      "<iframe src=\"" +
          other.url("/framed") +
          "\"></iframe>"
          "<iframe id=blank src=\"about:blank\"></iframe>"
          "<iframe src=\"data:text/html,<script>parent.postMessage('data','*')</script>\">"
          "</iframe><script>"
          "const f = document.createElement('iframe');"
          "f.src = URL.createObjectURL(new Blob(["
          "\"<script>parent.postMessage('blob','*')</scr\" + \"ipt>\"], {type: 'text/html'}));"
          "document.body.appendChild(f);</script>");
  std::string loaded, blank;
  bool opened = false;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    app.get_window("main")->webview().navigate(site.url("/manager/frames"));
    ASSERT_TRUE(wait_for_page(app, site.url("/manager/frames")));
    wait_until([&] { return evaluate(app, "loaded.length") == "2"; });
    loaded = evaluate(app, "JSON.stringify(loaded.sort())");
    blank = evaluate(app, "document.getElementById('blank').contentDocument.URL");
    opened = handler->wait_for(other.url("/framed"));
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(loaded, R"("[\"blob\",\"data\"]")");
  EXPECT_EQ(blank, "\"about:blank\"");
  EXPECT_TRUE(opened) << "the refused frame's address goes to the default browser";
  EXPECT_EQ(other.requests(), std::vector<std::string>{});
}

TEST_F(HooksTest, TheFirstPageLoadToEndLetsTheFirstUpdateCycleBegin) {
  struct Case {
    const char* name;
    std::string site_url;
  };
  const Case cases[] = {
      {"the page loads", site.url("/")},
      {"the site refuses the connection", "http://127.0.0.1:9/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = loopback_config(c.site_url);
    // Self-update on, against an endpoint that refuses: every cycle ends at once, quietly.
    config.facilities["self-updater"]["publicKey"] = "not blank";
    config.facilities["self-updater"]["endpoints"] = {"https://127.0.0.1:9/latest.json"};
    bool ended = false;
    int status = run_app(config, [&](const shell::AppHandle& app) {
      auto first_page_load = app.state().try_get<updates::FirstPageLoad>();
      ASSERT_TRUE(first_page_load);
      ended = first_page_load->wait(30s);
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ended);
  }
}

// Real clicks, on a display of the test's own: page scripts may open windows only from a user's
// gesture, and WebKit reports a link clicked with Ctrl or Shift held as an ordinary link click.
TEST_F(HooksTest, NewWindowRequestsNeverOpenAWindow) {
  PrivateDisplay display;
  site.route("/manager/links", "<!DOCTYPE html><title>Links</title><body style=\"margin:0\">");
  struct Case {
    std::string element;   // fills the whole window; the click lands on it
    std::string modifier;  // held during the click
    int button;
    std::string opened;  // what reaches the default handler; empty when dropped
  };
  auto link = [](const std::string& href, const std::string& target) {
    return "<a href='" + href + "'" + (target.empty() ? "" : " target='" + target + "'") +
           " style='position:fixed;inset:0'>link</a>";
  };
  auto button = [](const std::string& script) {
    return "<button onclick=\"" + script + "\" style='position:fixed;inset:0'>open</button>";
  };
  const Case cases[] = {
      {link(site.url("/sign-in?blank"), "_blank"), "", 1, site.url("/sign-in?blank")},
      {link("https://checkout.stripe.com/c/pay", "_blank"), "", 1,
       "https://checkout.stripe.com/c/pay"},
      {link(site.url("/manager?ctrl"), ""), "ctrl", 1, site.url("/manager?ctrl")},
      {link(site.url("/manager?shift"), ""), "shift", 1, site.url("/manager?shift")},
      {link(site.url("/manager?middle"), ""), "", 2, site.url("/manager?middle")},
      {link("mailto:harbour@example.com", "_blank"), "", 1, "mailto:harbour@example.com"},
      {button("window.open('tel:+441234567890')"), "", 1, "tel:+441234567890"},
      {link("tel:+441234567891", "_blank"), "", 1, "tel:+441234567891"},
      {button("window.open('mailto:x@example.com')"), "", 1, "mailto:x@example.com"},
      {button("window.open('" + site.url("/manager?popup") + "')"), "", 1,
       site.url("/manager?popup")},
      {button("window.open('tidewell-retry:again')"), "", 1, ""},
      {link("file:///etc/hostname", "_blank"), "", 1, ""},
  };
  std::vector<std::string> failures;
  bool only_main = false;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    const std::string page = site.url("/manager/links");
    app.get_window("main")->webview().navigate(page);
    ASSERT_TRUE(wait_for_page(app, page));
    int step = 0;
    // Shows `element` and clicks it until the page has seen the click: under load, X input can
    // be lost before it reaches the web view.
    auto show_and_click = [&](const std::string& element, int x, int y, const std::string& modifier,
                              int button) {
      evaluate(app, "document.body.innerHTML = " + quote_js_string(element) +
                        "; window.seen = false; document.onmouseup = () => { seen = true; }; 0");
      for (int attempt = 0; attempt < 3; ++attempt) {
        click_at(x, y, modifier, button);
        if (wait_until([&] { return evaluate(app, "window.seen") == "true"; }, 2s)) return true;
      }
      return false;
    };
    for (const auto& c : cases) {
      const std::string sentinel = "mailto:sentinel-" + std::to_string(++step) + "@example.com";
      const std::size_t before = handler->opened().size();
      bool ok = show_and_click(c.element, 640, 400, c.modifier, c.button);
      // A sentinel after each case: once it reaches the handler, the case has been decided. It
      // is clicked elsewhere in the window, so that the two clicks do not make a double click.
      ok = ok && show_and_click(link(sentinel, "_blank"), 400, 200, "", 1) &&
           handler->wait_for(sentinel);
      auto opened = handler->opened();
      opened.erase(opened.begin(), opened.begin() + std::min(before, opened.size()));
      auto expected = c.opened.empty() ? std::vector<std::string>{sentinel}
                                       : std::vector<std::string>{c.opened, sentinel};
      // Handlers are launched as separate processes and may record out of order.
      std::ranges::sort(opened);
      std::ranges::sort(expected);
      ok = ok && opened == expected && evaluate(app, "location.href") == quoted(page);
      if (!ok) failures.push_back(c.element + " " + c.modifier + " " + PrintToString(opened));
    }
    only_main = app.get_window("main") != nullptr;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(failures, std::vector<std::string>{}) << PrintToString(handler->opened());
  EXPECT_TRUE(only_main);
  for (const char* query : {"/manager?ctrl", "/manager?shift", "/manager?middle", "/manager?popup"})
    EXPECT_EQ(std::ranges::count(site.requests(), query), 0) << query;
}

// On a page that records its clicks in `clicks`: a first click between the two links at y 150 and
// 550 until the page sees it (under load, the first X input can be lost before the web view has
// the pointer), then the record is emptied.
bool pointer_on_page(const shell::AppHandle& app) {
  bool ready = false;
  for (int attempt = 0; attempt < 3 && !ready; ++attempt) {
    click_at(640, 350);
    ready = wait_until([&] { return evaluate(app, "clicks.length") != "0"; }, 2s);
  }
  evaluate(app, "clicks = []; 0");
  return ready;
}

class DownloadsTest : public HooksTest {
 protected:
  void SetUp() override {
    HooksTest::SetUp();
    folder = use_private_download_folder();
  }
  PrivateSessionBus bus;
  static Response attachment(const std::string& name, const std::string& body) {
    return Response{200,
                    "application/octet-stream",
                    body,
                    {{"Content-Disposition", "attachment; filename=\"" + name + "\""}}};
  }
  fs::path folder;
};

TEST_F(DownloadsTest, LandInTheDownloadFolderUnderAFreeNameAndAreRevealed) {
  site.route("/manager/files/report.pdf", attachment("report.pdf", "new report"));
  site.route("/manager/files/up", attachment("..", "not above"));
  std::ofstream(folder / "report.pdf") << "old report";
  FileManagerStandIn file_manager;
  bool revealed = false, revealed_traversal = false;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    app.get_window("main")->webview().navigate(site.url("/manager/files/report.pdf"));
    revealed = file_manager.wait_for(file_uri(folder / "report (1).pdf"));
    app.get_window("main")->webview().navigate(site.url("/manager/files/up"));
    revealed_traversal = wait_until([&] { return file_manager.shown().size() == 2; });
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(revealed);
  EXPECT_EQ(read_file(folder / "report (1).pdf"), "new report");
  EXPECT_EQ(read_file(folder / "report.pdf"), "old report");
  ASSERT_TRUE(revealed_traversal);
  const fs::path second = fs::path(file_manager.shown()[1].substr(std::string("file://").size()));
  EXPECT_EQ(second.parent_path(), folder) << second;
  EXPECT_EQ(read_file(second), "not above");
}

// A server's name longer than a file name may be arrives under a shortened name, whole.
TEST_F(DownloadsTest, ANameTooLongForTheFileSystemArrivesShortened) {
  std::string name;
  for (int i = 0; i < 100; ++i) name += "\xe6\x97\xa5";  // 300 bytes of U+65E5
  name += ".pdf";
  std::string encoded;  // the RFC 5987 form a server sends non-ASCII names in
  url::detail::append_percent_encoded(encoded, name, url::detail::COMPONENT_SET);
  std::string body(300 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
  site.route("/manager/files/long",
             Response{200,
                      "application/octet-stream",
                      body,
                      {{"Content-Disposition", "attachment; filename*=UTF-8''" + encoded}}});
  const fs::path expected = folder / fitting_name(name);
  FileManagerStandIn file_manager;
  bool revealed = false;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    app.get_window("main")->webview().navigate(site.url("/manager/files/long"));
    revealed = file_manager.wait_for(file_uri(expected));
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(revealed) << PrintToString(file_manager.shown());
  EXPECT_LT(expected.filename().string().size(), name.size());
  EXPECT_TRUE(read_file(expected) == body) << "the file arrives whole";
}

// Two downloads clicked in quick succession, the first from a slow server, both land: the second
// link's navigation does not take the first download with it.
TEST_F(DownloadsTest, TwoDownloadsClickedInQuickSuccessionBothLand) {
  PrivateDisplay display;
  Response first = attachment("first.pdf", "first file");
  first.delay = 1500ms;
  site.route("/manager/files/first.pdf", first);
  site.route("/manager/files/second.pdf", attachment("second.pdf", "second file"));
  site.route("/manager/files",
             "<!DOCTYPE html><title>Files</title><body style='margin:0'>"
             "<a id=first href='/manager/files/first.pdf' "
             "style='position:fixed;left:0;top:0;width:100%;height:300px'>first</a>"
             "<a id=second href='/manager/files/second.pdf' "
             "style='position:fixed;left:0;top:400px;width:100%;height:300px'>second</a>"
             "<script>window.clicks = [];"
             "document.onmouseup = e => clicks.push(e.target.id || 'page');</script>");
  FileManagerStandIn file_manager;
  std::string clicks;
  bool first_landed = false, second_landed = false;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    const std::string page = site.url("/manager/files");
    app.get_window("main")->webview().navigate(page);
    ASSERT_TRUE(wait_for_page(app, page));
    ASSERT_TRUE(pointer_on_page(app));
    ASSERT_EQ(std::system("xdotool mousemove 640 150 click 1 sleep 0.3 mousemove 640 550 click 1"),
              0);
    second_landed = file_manager.wait_for(file_uri(folder / "second.pdf"));
    first_landed = file_manager.wait_for(file_uri(folder / "first.pdf"));
    clicks = evaluate(app, "clicks.join(' ')");
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(clicks, "\"first second\"") << "both links were clicked";
  EXPECT_TRUE(first_landed) << PrintToString(file_manager.shown());
  EXPECT_TRUE(second_landed) << PrintToString(file_manager.shown());
  EXPECT_EQ(read_file(folder / "first.pdf"), "first file");
  EXPECT_EQ(read_file(folder / "second.pdf"), "second file");
}

// Downloads started close together, from a page's script (as a "download all" does) or by a hand's
// clicks, and a sign-in callback that navigates the window right after a download: every file
// lands once and whole, and the server is asked for each file once. Each case runs as a machine's
// first session: the page's process scans the media plug-ins (most of a second, once per machine)
// the first time it asks whether it can show a type, so the first download is the slowest to be
// handed over.
enum class BurstStart { Script, Clicks, ThenCallback };
struct BurstCase {
  const char* name;
  BurstStart start;
  int gap_ms;
  int files;
};

class DownloadBurstTest : public DownloadsTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(DownloadBurstTest, EveryFileLandsOnceWhole) {
  const BurstCase& c = GetParam();
  PrivateDisplay display;
  site.route("/callback", "<!DOCTYPE html><title>Signed in</title><p>signed in");
  FileManagerStandIn file_manager;
  std::vector<std::string> names, bodies;
  std::string links;
  for (int i = 0; i < c.files; ++i) {
    names.push_back("file-" + std::to_string(i) + ".bin");
    std::string body(200 * 1024, '\0');
    for (std::size_t b = 0; b < body.size(); ++b) body[b] = static_cast<char>((b * 31 + i) % 251);
    bodies.push_back(body);
    site.route("/manager/files/" + names.back(), attachment(names.back(), body));
    // Links one above the other, 400 pixels apart, each 300 pixels high.
    links +=
        "<a id=f" + std::to_string(i) + " href='/manager/files/" + names.back() +
        "' style='position:fixed;left:0;width:100%;height:300px;top:" + std::to_string(i * 400) +
        "px'>" + names.back() + "</a>";
  }
  const std::string page = site.url("/manager/burst");
  site.route("/manager/burst",
             "<!DOCTYPE html><title>Files</title><body style='margin:0'>" + links +
                 "<script>window.clicks = [];"
                 "document.onmouseup = e => clicks.push(e.target.id || 'page');"
                 "window.fire = gap => document.querySelectorAll('a').forEach((a, i) => {"
                 "  if (gap === 0) a.click(); else setTimeout(() => a.click(), i * gap); });"
                 "</script>");
  bool landed = false, revealed = false;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    app.get_window("main")->webview().navigate(page);
    ASSERT_TRUE(wait_for_page(app, page));
    switch (c.start) {
      case BurstStart::Script:
        evaluate(app, "fire(" + std::to_string(c.gap_ms) + "); 0");
        break;
      case BurstStart::Clicks: {
        ASSERT_TRUE(pointer_on_page(app));
        const std::string gap = std::to_string(c.gap_ms / 1000.0);
        ASSERT_EQ(std::system(("xdotool mousemove 640 150 click 1 sleep " + gap +
                               " mousemove 640 550 click 1")
                                  .c_str()),
                  0);
        break;
      }
      case BurstStart::ThenCallback: {
        evaluate(app, "document.getElementById('f0').click(); 0");
        const auto callback = url::parse("tidewell-desktop://callback?code=after-download");
        handle_deep_links(app, "tidewell-desktop", *url::parse(site.url("/")),
                          std::span(&*callback, 1));
        EXPECT_TRUE(wait_for_page(app, site.url("/callback?code=after-download")));
        break;
      }
    }
    landed = wait_until(
        [&] {
          for (int i = 0; i < c.files; ++i)
            if (read_file(folder / names[i]) != bodies[i]) return false;
          return true;
        },
        30s);
    revealed = wait_until([&] {
      const auto shown = file_manager.shown();
      return std::ranges::all_of(names, [&](const std::string& name) {
        return std::ranges::find(shown, file_uri(folder / name)) != shown.end();
      });
    });
    if (c.start == BurstStart::Clicks) {
      EXPECT_EQ(evaluate(app, "clicks.join(' ')"), "\"f0 f1\"") << "both links were clicked";
    }
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(landed);
  EXPECT_TRUE(revealed);
  // Asked for once. The one exception is the engine's: a page's timer that starts the next link
  // while the page's process has yet to take the answer to save the previous one (here, while it
  // scans its media plug-ins) makes it drop that answer and the response with it, and that file can
  // only be asked for again. In a later session the scan is kept and such bursts ask once.
  const long most = c.start == BurstStart::Script && c.gap_ms > 0 ? 2 : 1;
  for (const auto& name : names) {
    const auto asked = std::ranges::count(site.requests(), "/manager/files/" + name);
    EXPECT_GE(asked, 1) << name;
    EXPECT_LE(asked, most) << name;
  }
  std::vector<std::string> saved;
  for (const auto& entry : fs::directory_iterator(folder)) saved.push_back(entry.path().filename());
  std::ranges::sort(saved);
  EXPECT_EQ(saved, names) << "each file once, nothing partial left";
  // Files that finish together are shown together; a lone one by itself.
  if (c.gap_ms == 0) {
    std::vector<std::string> uris;
    for (const auto& name : names) uris.push_back(file_uri(folder / name));
    auto calls = file_manager.calls();
    ASSERT_EQ(calls.size(), 1u) << PrintToString(calls);
    std::ranges::sort(calls[0]);
    EXPECT_EQ(calls[0], uris);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, DownloadBurstTest,
    ::testing::Values(BurstCase{"ScriptAtOnce", BurstStart::Script, 0, 3},
                      BurstCase{"Script50ms", BurstStart::Script, 50, 3},
                      BurstCase{"Script100ms", BurstStart::Script, 100, 3},
                      BurstCase{"Script300ms", BurstStart::Script, 300, 3},
                      BurstCase{"Script900ms", BurstStart::Script, 900, 3},
                      BurstCase{"Clicks50ms", BurstStart::Clicks, 50, 2},
                      BurstCase{"Clicks300ms", BurstStart::Clicks, 300, 2},
                      BurstCase{"CallbackRightAfter", BurstStart::ThenCallback, 0, 1}),
    [](const ::testing::TestParamInfo<BurstCase>& info) { return std::string(info.param.name); });

// A download whose connection is lost after it began leaves nothing under its name and is not
// shown; the empty file made for it is the only thing removed.
TEST_F(DownloadsTest, ADownloadCutShortLeavesNoFileAndIsNotShown) {
  Response cut = attachment("broken.bin", std::string(512 * 1024, 'x'));
  cut.cut_after = 64 * 1024;
  site.route("/manager/files/broken.bin", cut);
  site.route("/manager/files/whole.bin", attachment("whole.bin", "whole"));
  FileManagerStandIn file_manager;
  bool made = false, gone = false, revealed = false;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    app.get_window("main")->webview().navigate(site.url("/manager/files/broken.bin"));
    made = wait_until([&] { return fs::exists(folder / "broken.bin"); });
    gone = wait_until([&] { return fs::is_empty(folder); });
    app.get_window("main")->webview().navigate(site.url("/manager/files/whole.bin"));
    revealed = file_manager.wait_for(file_uri(folder / "whole.bin"));
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(made) << "the download began";
  EXPECT_TRUE(gone);
  EXPECT_TRUE(revealed);
  std::vector<std::string> saved;
  for (const auto& entry : fs::directory_iterator(folder)) saved.push_back(entry.path().filename());
  EXPECT_EQ(saved, std::vector<std::string>{"whole.bin"});
  EXPECT_EQ(file_manager.calls(),
            std::vector<std::vector<std::string>>{{file_uri(folder / "whole.bin")}});
}

// The other side of the above: a page link left for another before its page arrived is asked for
// again, and its page is not saved. The page's first answer is held until the second link has been
// clicked, however long that takes on a busy machine.
TEST_F(DownloadsTest, APageLinkLeftForADownloadIsNotSaved) {
  site.route("/manager/slow", Response{200, "text/html", "<!DOCTYPE html><p>slow page", {}, 60s});
  site.route("/manager/files/later.pdf", attachment("later.pdf", "later file"));
  site.route("/manager/links",
             "<!DOCTYPE html><a id=page href='/manager/slow'>page</a>"
             "<a id=file href='/manager/files/later.pdf'>file</a>");
  FileManagerStandIn file_manager;
  bool landed = false, asked_again = false;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    app.get_window("main")->webview().navigate(site.url("/manager/links"));
    ASSERT_TRUE(wait_for_page(app, site.url("/manager/links")));
    evaluate(app, "document.getElementById('page').click(); 0");
    ASSERT_TRUE(site.wait_for_request("/manager/slow", WAIT_BOUND));
    // Asked again, the page answers at once.
    site.route("/manager/slow", "<!DOCTYPE html><p>slow page");
    evaluate(app, "document.getElementById('file').click(); 0");
    asked_again =
        wait_until([&] { return std::ranges::count(site.requests(), "/manager/slow") == 2; });
    // The file's reveal comes a while after the page's second answer was judged.
    landed = file_manager.wait_for(file_uri(folder / "later.pdf"));
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(landed);
  EXPECT_TRUE(asked_again);
  std::vector<std::string> saved;
  for (const auto& entry : fs::directory_iterator(folder)) saved.push_back(entry.path().filename());
  EXPECT_EQ(saved, std::vector<std::string>{"later.pdf"});
}

TEST_F(DownloadsTest, AFailedDownloadRevealsNothing) {
  // The download folder is a file: nothing can be saved in it.
  fs::remove(folder);
  std::ofstream(folder) << "not a folder";
  site.route("/manager/files/report.pdf", attachment("report.pdf", "report"));
  site.route("/manager/files/later.pdf", attachment("later.pdf", "later"));
  FileManagerStandIn file_manager;
  std::vector<std::string> shown;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    app.get_window("main")->webview().navigate(site.url("/manager/files/report.pdf"));
    ASSERT_TRUE(site.wait_for_request("/manager/files/report.pdf", WAIT_BOUND));
    // Give the failure time to be reported; a reveal would reach the stand-in well within it.
    std::this_thread::sleep_for(REVEAL_WINDOW + 2s);
    shown = file_manager.shown();
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(shown, std::vector<std::string>{});
}

TEST_F(DownloadsTest, WithoutAFileManagerTheFolderIsOpened) {
  site.route("/manager/files/report.pdf", attachment("report.pdf", "report"));
  bool opened = false;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    app.get_window("main")->webview().navigate(site.url("/manager/files/report.pdf"));
    // GIO hands a local folder to the handler as its path.
    opened = handler->wait_for(folder.string(), 30s);
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(opened) << ::testing::PrintToString(handler->opened());
  EXPECT_EQ(read_file(folder / "report.pdf"), "report");
}

}  // namespace
}  // namespace tidewell
