#include "navigation/navigation.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tidewell::navigation::NavigationDecision;
namespace nav = tidewell::navigation;
namespace url = tidewell::url;

url::Url parsed(const std::string& text) {
  auto u = url::parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return u ? *u : url::Url{};
}

struct Case {
  const char* url;
  bool on_payment_page;
  NavigationDecision expected;
};

constexpr auto Allow = NavigationDecision::Allow;
constexpr auto Retry = NavigationDecision::Retry;
constexpr auto Redirect = NavigationDecision::RedirectToManager;
constexpr auto External = NavigationDecision::OpenExternally;
constexpr auto Block = NavigationDecision::Block;

// Every row of the decision table, and the cases where the order of the rows decides.
constexpr Case CASES[] = {
    // Locally generated documents, in any state.
    {"blob:https://app.tidewell.example/0b7e4a1c", false, Allow},
    {"data:text/html;charset=utf-8,%3C%21doctype%20html%3E", false, Allow},
    {"about:blank", false, Allow},
    {"about:srcdoc", true, Allow},
    // The retry link, before the payment-page flag is looked at.
    {"tidewell-retry:again", false, Retry},
    {"tidewell-retry:again", true, Retry},
    {"tidewell-retry://anything/else", false, Retry},
    // The site's root page, whatever its query or fragment; the payment flag wins over it.
    {"https://app.tidewell.example/", false, Redirect},
    {"https://app.tidewell.example/?from=menu#top", false, Redirect},
    {"https://app.tidewell.example:443/", false, Redirect},
    {"https://APP.tidewell.example", false, Redirect},
    {"https://app.tidewell.example/", true, Allow},
    // In-app paths on the site origin.
    {"https://app.tidewell.example/manager", false, Allow},
    {"https://app.tidewell.example/manager/projects/7?tab=a", false, Allow},
    {"https://app.tidewell.example/sign-in", false, Allow},
    {"https://app.tidewell.example/desktop-callback?code=x", false, Allow},
    {"https://app.tidewell.example/a/../join", false, Allow},
    // Other site paths go to the browser; so does a path differing only in letter case.
    {"https://app.tidewell.example/pricing", false, External},
    {"https://app.tidewell.example/Manager", false, External},
    {"https://app.tidewell.example/signin", false, External},
    // The site's host with another scheme or port, or a sub-domain, is not the site origin.
    {"http://app.tidewell.example/manager", false, External},
    {"https://app.tidewell.example:8443/manager", false, External},
    {"https://www.app.tidewell.example/manager", false, External},
    // Payment pages: https only; a sub-domain is not a payment host.
    {"https://checkout.stripe.com/c/pay/cs_live_1", false, Allow},
    {"https://billing.stripe.com/p/session/x", false, Allow},
    {"https://checkout.stripe.com:444/c", false, Allow},
    {"http://checkout.stripe.com/c", false, External},
    {"http://checkout.stripe.com/c", true, Allow},
    {"https://evil.checkout.stripe.com/c", false, External},
    // While a payment page is shown, every web page stays; other schemes are classified as usual.
    {"https://bank.example/3ds", true, Allow},
    {"http://bank.example/3ds", true, Allow},
    {"mailto:help@tidewell.example", true, External},
    // Other web, mail and telephone links leave the application.
    {"https://accounts.example/oauth", false, External},
    {"mailto:help@tidewell.example", false, External},
    {"tel:+15555550100", false, External},
    // Everything else is refused.
    {"tidewell-desktop://callback?code=x", false, Block},
    {"file:///etc/passwd", false, Block},
    {"javascript:alert(1)", false, Block},
    {"ftp://files.example/x", true, Block},
};

TEST(ClassifyNavigation, DecisionTable) {
  const url::Url site = parsed("https://app.tidewell.example/");
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::string(c.url) + (c.on_payment_page ? " (on a payment page)" : ""));
    EXPECT_EQ(nav::classify_navigation(parsed(c.url), site, c.on_payment_page), c.expected);
  }
}

// The site origin comes from the site URL, explicit port and path included.
TEST(ClassifyNavigation, SiteWithPortAndPath) {
  const url::Url site = parsed("http://localhost:3000/app/");
  EXPECT_EQ(nav::classify_navigation(parsed("http://localhost:3000/"), site, false), Redirect);
  EXPECT_EQ(nav::classify_navigation(parsed("http://localhost:3000/start"), site, false), Allow);
  EXPECT_EQ(nav::classify_navigation(parsed("http://localhost/start"), site, false), External);
  EXPECT_EQ(nav::classify_navigation(parsed("http://127.0.0.1:3000/"), site, false), External);
}

TEST(InAppPath, PathRule) {
  struct PathCase {
    const char* path;
    bool in_app;
  };
  constexpr PathCase PATHS[] = {
      {"/manager", true},
      {"/manager/", true},
      {"/manager/a/b", true},
      {"/manager.json", true},
      {"/managers", false},
      {"/Manager", false},
      {"/MANAGER/x", false},
      {"/sign-in", true},
      {"/signin", false},
      {"/signout/now", true},
      {"/callback", true},
      {"/start", true},
      {"/join.html", true},
      {"/joiner", false},
      {"/desktop-callback", true},
      {"/", false},
      {"", false},
      {"/x/manager", false},
      {"manager", false},
      {"/manager%2Fx", false},
  };
  for (const PathCase& c : PATHS) {
    EXPECT_EQ(nav::is_in_app_path(c.path), c.in_app) << c.path;
  }
}

TEST(Predicates, PaymentPageAndExternalScheme) {
  EXPECT_TRUE(nav::is_payment_page(parsed("https://checkout.stripe.com/x?y#z")));
  EXPECT_TRUE(nav::is_payment_page(parsed("https://billing.stripe.com:8443/")));
  EXPECT_FALSE(nav::is_payment_page(parsed("http://billing.stripe.com/")));
  EXPECT_FALSE(nav::is_payment_page(parsed("https://stripe.com/")));
  EXPECT_FALSE(nav::is_payment_page(parsed("wss://checkout.stripe.com/")));

  for (const char* u : {"http://a/", "https://a/", "mailto:x@y", "tel:1"}) {
    EXPECT_TRUE(nav::is_external_scheme(parsed(u))) << u;
  }
  for (const char* u : {"ftp://a/", "file:///x", "data:,x", "tidewell-desktop://open"}) {
    EXPECT_FALSE(nav::is_external_scheme(parsed(u))) << u;
  }
}

TEST(ManagerUrl, ResolvesAgainstTheSiteUrl) {
  EXPECT_EQ(nav::manager_url(parsed("https://app.tidewell.example/")).href(),
            "https://app.tidewell.example/manager");
  EXPECT_EQ(nav::manager_url(parsed("https://app.tidewell.example")).href(),
            "https://app.tidewell.example/manager");
  EXPECT_EQ(nav::manager_url(parsed("https://app.tidewell.example/some/deep/page?q=1#frag")).href(),
            "https://app.tidewell.example/manager");
  EXPECT_EQ(nav::manager_url(parsed("http://localhost:3000/")).href(),
            "http://localhost:3000/manager");
}

}  // namespace
