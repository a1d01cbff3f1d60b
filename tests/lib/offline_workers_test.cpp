// The startup check and the retry in the real application, against a site that goes down and
// comes back on the same loopback port.
#include <gtest/gtest.h>

#include <optional>

#include "app_driver.h"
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

}  // namespace
}  // namespace tidewell
