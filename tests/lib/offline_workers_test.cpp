// The startup check and the retry in the real application, against a site that goes down and
// comes back on the same loopback port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "app_driver.h"
#include "gtk_probe.h"
#include "http_server.h"
#include "lib/menu.h"
#include "lib/offline_workers.h"
#include "lib/shared.h"
#include "offline/offline.h"

namespace tidewell {
namespace {

using namespace testing;

class OfflineWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_private_user_dirs();
    LoopbackServer probe;  // an ephemeral port that is free again once this closes
    port = probe.port();
  }
  std::string site_url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
  std::uint16_t port = 0;
};

void serve_site(LoopbackServer& site) {
  site.route("/manager", "<!DOCTYPE html><title>Manager</title><p>manager");
  site.route("/sign-in", "<!DOCTYPE html><title>Sign in</title><p>sign in");
}

TEST_F(OfflineWorkersTest, UnreachableSiteShowsOfflinePageAndRetryReturnsToManagerOnceItIsBack) {
  const std::string offline = offline::offline_page_url().href();
  std::string first, retried_while_down, title, back;
  int status = run_app(loopback_config(site_url()), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, "data:"));
    first = evaluate(app, "location.href");
    title = evaluate(app, "document.title + ' / ' + document.querySelector('a').href");

    // Still down: the offline page is loaded afresh.
    evaluate(app, "window.marker = 1");
    start_retry(app);
    ASSERT_TRUE(wait_until([&] { return evaluate(app, "window.marker") == "undefined"; }));
    ASSERT_TRUE(wait_for_page(app, "data:"));
    retried_while_down = evaluate(app, "location.href");

    // Back: no site page had loaded, so the retry goes to the manager page.
    LoopbackServer site(port);
    serve_site(site);
    start_retry(app);
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    back = evaluate(app, "location.href");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(first, "\"" + offline + "\"");
  EXPECT_EQ(title, "\"Tidewell / tidewell-retry:again\"");
  EXPECT_EQ(retried_while_down, "\"" + offline + "\"");
  EXPECT_EQ(back, "\"" + site_url() + "manager\"");
}

TEST_F(OfflineWorkersTest, RetryReturnsToTheLastSitePageWithItsQueryAndFragment) {
  std::optional<LoopbackServer> site(std::in_place, port);
  serve_site(*site);
  std::string back;
  int status = run_app(loopback_config(site_url()), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site_url() + "manager"));
    auto shared = app.state().try_get<Shared>();
    ASSERT_TRUE(shared);
    shared->last_url.update(
        [&](auto& last) { last = *url::parse(site_url() + "sign-in?next=%2Fmanager&x=1#step-2"); });
    site.reset();  // the site goes away
    start_retry(app);
    ASSERT_TRUE(wait_for_page(app, "data:"));

    site.emplace(port);
    serve_site(*site);
    start_retry(app);
    ASSERT_TRUE(wait_for_page(app, site_url() + "sign-in"));
    back = evaluate(app, "location.href");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(back, "\"" + site_url() + "sign-in?next=%2Fmanager&x=1#step-2\"");
}

// The whole road through the window's own hooks: the offline page never becomes the last site
// page, and its "Try again" link brings the window back to that page once the site answers.
TEST_F(OfflineWorkersTest, TryAgainOnTheOfflinePageReturnsToTheLastSitePage) {
  std::optional<LoopbackServer> site(std::in_place, port);
  serve_site(*site);
  std::string last_while_offline, back;
  int status = run_app(loopback_config(site_url()), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site_url() + "manager"));
    app.get_window("main")->webview().navigate(site_url() + "sign-in?step=2#card");
    ASSERT_TRUE(wait_for_page(app, site_url() + "sign-in"));

    site.reset();
    handle_menu_event(app, "reload-all");
    ASSERT_TRUE(wait_for_page(app, "data:"));
    auto shared = app.state().try_get<Shared>();
    ASSERT_TRUE(shared);
    auto last = shared->last_url.read();
    last_while_offline = last ? last->href() : "(none)";

    site.emplace(port);
    serve_site(*site);
    evaluate(app, "document.querySelector('a[href=\"tidewell-retry:again\"]').click()");
    ASSERT_TRUE(wait_for_page(app, site_url() + "sign-in"));
    back = evaluate(app, "location.href");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(last_while_offline, site_url() + "sign-in?step=2#card");
  EXPECT_EQ(back, "\"" + site_url() + "sign-in?step=2#card\"");
}

// The site comes back while the offline page is shown and nobody touches the window: the page's
// own probes find it (the first one 5 s after the page appeared) and the last site page loads.
TEST_F(OfflineWorkersTest, OfflinePageReturnsToTheLastSitePageByItselfOnceTheSiteAnswers) {
  std::optional<LoopbackServer> site(std::in_place, port);
  serve_site(*site);
  std::string back;
  int status = run_app(loopback_config(site_url()), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site_url() + "manager"));
    app.get_window("main")->webview().navigate(site_url() + "sign-in?step=3");
    ASSERT_TRUE(wait_for_page(app, site_url() + "sign-in"));
    site.reset();  // the site goes away, then the window finds out
    handle_menu_event(app, "reload-all");
    ASSERT_TRUE(wait_for_page(app, "data:"));
    std::this_thread::sleep_for(1s);
    site.emplace(port);  // refused until now, served from now on
    serve_site(*site);
    // 5 s of back-off, the probe and the load, with room for a busy machine.
    ASSERT_TRUE(wait_for_page(app, site_url() + "sign-in", 30s));
    back = evaluate(app, "location.href");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(back, "\"" + site_url() + "sign-in?step=3\"");
}

TEST(OfflineWatchTest, ANetworkChangeWakesTheWaitAndTheOfflinePageGoingEndsIt) {
  OfflineWatch watch;
  auto number = watch.start();
  ASSERT_TRUE(number);
  EXPECT_FALSE(watch.start()) << "one watch at a time";
  EXPECT_TRUE(watch.wait(*number, 10ms)) << "the delay ran out, the watch goes on";

  std::jthread nudger([&] {
    std::this_thread::sleep_for(100ms);
    watch.nudge();
  });
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(watch.wait(*number, 60s));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s) << "woken by the change";
  nudger.join();

  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    watch.stop();
  });
  EXPECT_FALSE(watch.wait(*number, 60s)) << "the offline page went: the watch ended";
  EXPECT_FALSE(watch.is_on(*number));
  auto next = watch.start();
  ASSERT_TRUE(next);
  EXPECT_NE(*next, *number);
  watch.finish(*number);  // an old prober giving up ends nothing of the new watch
  EXPECT_TRUE(watch.is_on(*next));
}

// A port whose listener's queue is full and never read: a connection attempt to it waits until the
// probe gives up (PROBE_CONNECT_TIMEOUT), which keeps a retry visibly under way.
class SilentPort {
 public:
  SilentPort() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listener_, 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Connect until one attempt is left hanging: the queue is full from then on.
    for (int i = 0; i < 8; ++i) {
      int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      clients_.push_back(client);
      ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
      pollfd p{client, POLLOUT, 0};
      if (::poll(&p, 1, 300) == 0) break;
    }
  }
  ~SilentPort() {
    for (int fd : clients_) ::close(fd);
    ::close(listener_);
  }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::vector<int> clients_;
  std::uint16_t port_ = 0;
};

TEST(OfflineTryAgainTest, TryAgainSaysTryingUntilTheProbeEndsAndTheOtherWordsStay) {
  use_private_user_dirs();
  PrivateDisplay display;  // a real click on the link
  SilentPort silent;
  const std::string site = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  const std::string words =
      "document.querySelector('h1').textContent + ' / ' + "
      "document.querySelector('p').textContent";
  const std::string link = "document.querySelector('a').textContent";
  std::string before, during, words_during, after;
  int status = run_app(loopback_config(site), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, "data:", 30s));
    before = evaluate(app, link);
    const std::string box =
        evaluate(app,
                 "(r => Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2))"
                 "(document.querySelector('a').getBoundingClientRect())");
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(box.c_str(), "\"%d %d\"", &x, &y), 2) << box;
    evaluate(app, "window.marker = 1");
    ASSERT_TRUE(xdotool_at_web_view(app, "Tidewell", x, y, {"click", "1"}));
    wait_until(
        [&] {
          during = evaluate(app, link);
          return during != before;
        },
        3s);
    words_during = evaluate(app, words);
    // The probe gives up: the offline page comes afresh, with its own words.
    ASSERT_TRUE(wait_until([&] { return evaluate(app, "window.marker") == "undefined"; }, 30s));
    ASSERT_TRUE(wait_for_page(app, "data:"));
    after = evaluate(app, link);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(before, "\"Try again\"");
  EXPECT_EQ(during, "\"Trying\u2026\"");
  EXPECT_EQ(words_during, "\"Can\u2019t reach Tidewell / Check the internet connection.\"");
  EXPECT_EQ(after, "\"Try again\"");
}

}  // namespace
}  // namespace tidewell
