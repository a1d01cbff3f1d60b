// Calls through the page channel from real pages and frames of the real application, against
// sites served on 127.0.0.1: every call is rejected with the right text, judged by the frame that
// made it, and nothing about the window or the page changes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_driver.h"
#include "http_server.h"
#include "lib/shared.h"
#include "shell/permissions.h"
#include "url/percent_encode.h"

namespace tidewell {
namespace {

using namespace testing;
using namespace std::string_literals;
using Answers = std::vector<std::string>;

const std::string MALFORMED = "rejected: " + std::string(shell::MALFORMED_CALL);

// `call(message)` posts one message and settles with a text saying how the promise ended; a
// rejection must carry the text itself.
constexpr const char* CALL_SCRIPT = R"(<script>
function call(message) {
  var promise;
  try { promise = window.webkit.messageHandlers.tidewell.postMessage(message); }
  catch (e) { return Promise.resolve('threw: ' + e); }
  return promise.then(
    function (value) { return 'resolved: ' + JSON.stringify(value); },
    function (error) { return 'rejected: ' + (typeof error === 'string' ? error : 'not text ' + error); });
}
function callAll(messages) { return Promise.all(messages.map(call)); }
</script>)";

// One command of each family, with arguments a real call would carry.
constexpr std::pair<const char*, const char*> FAMILY_CALLS[] = {
    {"window:close", "{label: 'main'}"},
    {"window:set_size", "{label: 'main', width: 400, height: 300}"},
    {"webview:set_zoom", "{value: 3}"},
    {"event:emit", "{event: 'quit'}"},
    {"app:hide", "{}"},
    {"path:home_dir", "{}"},
    {"menu:create", "{}"},
    {"tray:create", "{}"},
    {"image:from_bytes", "{bytes: [1, 2, 3]}"},
    {"resources:close", "{rid: 1}"},
    {"opener:open_url", "{url: OPEN_TARGET}"},
    {"updater:install", "{}"},
    {"window-state:save", "{}"},
    {"deep-link:current", "{}"},
};

// The family calls as a JavaScript array; the opener is asked to open `open_target`.
std::string family_calls(const std::string& open_target) {
  std::string js = "[";
  for (auto [command, args] : FAMILY_CALLS) {
    std::string arguments = args;
    if (auto at = arguments.find("OPEN_TARGET"); at != std::string::npos) {
      arguments.replace(at, 11, "'" + open_target + "'");
    }
    js += std::string("{cmd: '") + command + "', args: " + arguments + "}, ";
  }
  return js + "]";
}

Answers family_answers() {
  Answers answers;
  for (const auto& call : FAMILY_CALLS) {
    answers.push_back("rejected: Command " + std::string(call.first) + " not allowed by ACL");
  }
  return answers;
}

constexpr const char* NAMELESS_CALLS = "[{cmd: 'greet', args: {name: 'x'}}, {cmd: 'window'}]";

// Command names with a zero byte in them, quoted back whole: of no family, of a family, and with
// what a JSON text would take for an escape.
constexpr const char* ZERO_BYTE_CALLS =
    R"([{cmd: 'gre\0et'}, {cmd: 'window:cl\0ose'}, {cmd: '\0'}, {cmd: 'a\\u0000"b\0'}])";
const Answers ZERO_BYTE_ANSWERS = {
    "rejected: Command gre\0et not found"s,
    "rejected: Command window:cl\0ose not allowed by ACL"s,
    "rejected: Command \0 not found"s,
    "rejected: Command a\\u0000\"b\0 not found"s,
};

// Messages that are not an object with a text cmd.
constexpr const char* MALFORMED_CALLS =
    "['window:close', null, 42, {}, {args: {}}, {cmd: 5}, {cmd: ['window:close']}]";

// Values a page can post that JSON cannot hold: nothing, a BigInt, a cycle, deep nesting.
constexpr const char* UNREADABLE_CALLS = R"([
  undefined, 10n,
  (function () { var o = {cmd: 'greet'}; o.self = o; return o; })(),
  (function () { var v = 'x'; for (var i = 0; i < 100000; i++) v = [v]; return {cmd: 'greet', args: v}; })()
])";

Answers malformed_answers() {
  return Answers(7, MALFORMED);
}

// Waits until the main frame's `expression` holds a list of answers.
Answers wait_for_answers(const shell::AppHandle& app, const std::string& expression) {
  std::string result;
  wait_until([&] {
    result = evaluate(app, expression);
    return result != "undefined";
  });
  auto parsed = nlohmann::json::parse(result, nullptr, false);
  if (!parsed.is_array()) return {"no answer: " + result};
  return parsed.get<Answers>();
}

// Runs `messages` (a JavaScript array) through the channel from the main frame.
Answers call_from_page(const shell::AppHandle& app, const std::string& messages) {
  evaluate(app, "window.answers = undefined; callAll(" + messages +
                    ").then(function (a) { window.answers = a; }); 0");
  return wait_for_answers(app, "window.answers");
}

// A frame that makes its calls once loaded and reports its answers to the page that holds it.
std::string frame_page(const std::string& messages) {
  return std::string("<!DOCTYPE html>") + CALL_SCRIPT + "<script>callAll(" + messages +
         ").then(function (a) { parent.postMessage({frame: window.name, answers: a}, '*'); });"
         "</script>";
}

// A page that collects its frames' reports in `frameAnswers`.
std::string framing_page(const std::string& frames) {
  return std::string("<!DOCTYPE html><title>Manager</title>") + CALL_SCRIPT +
         "<script>window.frameAnswers = {};"
         "window.addEventListener('message', function (e) {"
         " frameAnswers[e.data.frame] = e.data.answers; });</script>" +
         frames;
}

Answers frame_answers(const shell::AppHandle& app, const std::string& frame) {
  return wait_for_answers(app, "window.frameAnswers['" + frame + "']");
}

std::string data_url(const std::string& html) {
  std::string url = "data:text/html,";
  url::detail::append_percent_encoded(url, html, url::detail::COMPONENT_SET);
  return url;
}

class PageChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { use_private_user_dirs(); }
  LoopbackServer site;
  LoopbackServer other;  // another origin: a payment or identity provider
};

TEST_F(PageChannelTest, SitePageIsRefusedEveryFamilyAndToldOtherNamesAreNotFound) {
  site.route("/manager", framing_page(""));
  const std::string calls = family_calls(other.url("/opened"));

  Answers families, nameless, zero_bytes, malformed, unreadable, afterwards;
  std::string still_runs, url_after;
  bool visible_before = false, visible_after = false, minimized_after = true;
  shell::WindowGeometry before, after;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    auto window = app.get_window("main");
    visible_before = wait_until([&] { return window->is_visible(); });
    before = window->inner_geometry();
    evaluate(app, "window.marker = 'kept'");

    families = call_from_page(app, calls);
    nameless = call_from_page(app, NAMELESS_CALLS);
    zero_bytes = call_from_page(app, ZERO_BYTE_CALLS);
    malformed = call_from_page(app, MALFORMED_CALLS);
    unreadable = call_from_page(app, UNREADABLE_CALLS);
    afterwards = call_from_page(app, "[{cmd: 'greet'}, {cmd: 'app:version'}]");

    still_runs = evaluate(app, "window.marker + ' ' + (6 * 7)");
    url_after = window->webview().current_url();
    visible_after = window->is_visible();
    minimized_after = window->is_minimized();
    after = window->inner_geometry();
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(families, family_answers());
  EXPECT_EQ(nameless,
            (Answers{"rejected: Command greet not found", "rejected: Command window not found"}));
  EXPECT_EQ(zero_bytes, ZERO_BYTE_ANSWERS);
  EXPECT_EQ(malformed, malformed_answers());
  EXPECT_EQ(unreadable, Answers(4, MALFORMED));
  EXPECT_EQ(afterwards, (Answers{"rejected: Command greet not found",
                                 "rejected: Command app:version not allowed by ACL"}))
      << "the channel stays usable";

  EXPECT_EQ(still_runs, "\"kept 42\"");
  EXPECT_EQ(url_after, site.url("/manager"));
  EXPECT_TRUE(visible_before);
  EXPECT_TRUE(visible_after);
  EXPECT_FALSE(minimized_after);
  EXPECT_EQ(after.width, before.width);
  EXPECT_EQ(after.height, before.height);
  EXPECT_EQ(site.requests().size(), 1u) << "nothing reloaded the page";
  EXPECT_TRUE(other.requests().empty()) << "nothing opened the URL";
}

TEST_F(PageChannelTest, PagesOfAnotherOriginAreRefusedEverything) {
  site.route("/manager", framing_page(""));
  // An in-app path: the navigation policy lets only those of the site into the window.
  site.route("/manager/frame", frame_page(NAMELESS_CALLS));
  // The other origin's page holds a frame of the site: that frame is judged as the site's.
  other.route("/checkout", framing_page("<iframe name=\"site\" src=\"" +
                                        site.url("/manager/frame") + "\"></iframe>"));

  Answers families, nameless, malformed, site_frame, data_page;
  std::string still_runs;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    // The navigation policy keeps another origin in the window only while a payment page shows.
    app.state().try_get<Shared>()->on_payment_page = true;
    app.get_window("main")->webview().navigate(other.url("/checkout"));
    ASSERT_TRUE(wait_for_page(app, other.url("/checkout")));
    families = call_from_page(app, family_calls(other.url("/opened")));
    nameless = call_from_page(app, NAMELESS_CALLS);
    malformed = call_from_page(app, MALFORMED_CALLS);
    site_frame = frame_answers(app, "site");
    still_runs = evaluate(app, "6 * 7");

    // A top-level data: page, such as the offline page, is of no origin.
    app.get_window("main")->webview().navigate(data_url(framing_page("")));
    ASSERT_TRUE(wait_for_page(app, "data:"));
    data_page = call_from_page(app, "[{cmd: 'greet'}, {cmd: 'window:close'}]");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(families, family_answers());
  EXPECT_EQ(nameless, (Answers{"rejected: Command greet not allowed by ACL",
                               "rejected: Command window not allowed by ACL"}));
  EXPECT_EQ(malformed, malformed_answers());
  EXPECT_EQ(site_frame,
            (Answers{"rejected: Command greet not found", "rejected: Command window not found"}));
  EXPECT_EQ(still_runs, "42");
  EXPECT_EQ(data_page, (Answers{"rejected: Command greet not allowed by ACL",
                                "rejected: Command window:close not allowed by ACL"}));
  EXPECT_EQ(other.requests(), std::vector<std::string>{"/checkout"}) << "nothing opened";
}

TEST_F(PageChannelTest, FramesInsideASitePageAreJudgedByTheirOwnOrigin) {
  const std::string calls =
      "[{cmd: 'greet', args: {name: 'x'}}, {cmd: 'window'}, {cmd: 'path:home_dir'}]";
  const std::string data_frame = data_url(frame_page(calls));
  other.route("/frame", frame_page(calls));
  site.route("/manager", framing_page("<iframe name=\"same\" src=\"/manager/frame\"></iframe>"
                                      "<iframe name=\"data\" src=\"" +
                                      data_frame + "\"></iframe>"));
  site.route("/manager/frame", frame_page(calls));

  Answers same, cross, data, top;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    // The navigation policy lets a frame of another origin load only while a payment page shows;
    // the flag stays until the next top-level load.
    app.state().try_get<Shared>()->on_payment_page = true;
    evaluate(app, "const f = document.createElement('iframe'); f.name = 'other'; f.src = '" +
                      other.url("/frame") + "'; document.body.appendChild(f); 0");
    ASSERT_TRUE(other.wait_for_request("/frame", WAIT_BOUND));
    same = frame_answers(app, "same");
    cross = frame_answers(app, "other");
    data = frame_answers(app, "data");
    top = call_from_page(app, calls);
  });
  EXPECT_EQ(status, 0);
  const Answers local = {"rejected: Command greet not found", "rejected: Command window not found",
                         "rejected: Command path:home_dir not allowed by ACL"};
  const Answers remote = {"rejected: Command greet not allowed by ACL",
                          "rejected: Command window not allowed by ACL",
                          "rejected: Command path:home_dir not allowed by ACL"};
  EXPECT_EQ(top, local);
  EXPECT_EQ(same, local);
  EXPECT_EQ(cross, remote);
  EXPECT_EQ(data, remote);
}

// One huge message must not hold the window up: anything past the channel's limit is refused
// unread, as malformed, and the page and its channel carry on.
TEST_F(PageChannelTest, AnOversizedMessageIsRefusedUnreadAndThePageStillWorks) {
  site.route("/manager", framing_page(""));
  const std::string limit = std::to_string(shell::MAX_PAGE_MESSAGE_BYTES);
  // A command name of 64 MiB; a message just past the limit; one just within it.
  const std::string calls =
      "[{cmd: 'x'.repeat(64 << 20)},"
      " {cmd: 'greet', args: {text: 'y'.repeat(" +
      limit +
      ")}},"
      " {cmd: 'greet', args: {text: 'y'.repeat(" +
      limit + " - 4096)}}]";
  Answers oversized, afterwards;
  std::string still_runs;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    evaluate(app, "window.marker = 'kept'");
    oversized = call_from_page(app, calls);
    // An answer that quotes a huge command back is kept short enough to print.
    for (auto& answer : oversized) {
      if (answer.size() > 100) answer = answer.substr(0, 100) + "...";
    }
    afterwards = call_from_page(app, NAMELESS_CALLS);
    still_runs = evaluate(app, "window.marker + ' ' + (6 * 7)");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(oversized, (Answers{MALFORMED, MALFORMED, "rejected: Command greet not found"}));
  EXPECT_EQ(afterwards,
            (Answers{"rejected: Command greet not found", "rejected: Command window not found"}));
  EXPECT_EQ(still_runs, "\"kept 42\"");
}

// The channel only knows what a page says about its own URL, which cannot back a grant.
TEST_F(PageChannelTest, APermissionSetThatGrantsAnythingStopsStartup) {
  site.route("/manager", framing_page(""));
  auto config = loopback_config(site.url("/"));
  config.permissions = nlohmann::json::array(
      {{{"command", "opener:open_url"}, {"windows", {"main"}}, {"remote", false}}});
  bool started = false;
  int status = run_app(config, [&](const shell::AppHandle&) { started = true; });
  EXPECT_EQ(status, 101);
  EXPECT_FALSE(started);
  EXPECT_TRUE(site.requests().empty());
}

}  // namespace
}  // namespace tidewell
