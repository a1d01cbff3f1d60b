// Sign-in deep links: which URLs of a delivery count, what reaches the site's callback page, and
// the configuration they depend on.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app_driver.h"
#include "lib/deep_links.h"
#include "lib/startup.h"
#include "shell/deep_links.h"
#include "shell/gtk/gtk_backend.h"

namespace tidewell {
namespace {

using namespace testing;

// Keeps the order of the texts, which the cases about the first usable callback depend on. Each
// parse result is dereferenced unchecked, so a text the parser refuses must not be put in a case.
std::vector<url::Url> parse_all(const std::vector<std::string>& texts) {
  std::vector<url::Url> urls;
  for (const auto& text : texts) urls.push_back(*url::parse(text));
  return urls;
}

// The two results are separate because a link can bring the window forward without loading
// anything: an open link expects no address but a shown window. An empty `navigate_to` means that
// no navigation is planned.
struct PlanCase {
  const char* what;
  std::vector<std::string> urls;
  std::optional<std::string> navigate_to;
  bool show_window;
};

TEST(PlanDeepLinks, Cases) {
  const std::string page = "https://tidewell.test/callback?";
  // Kept pairs are decoded and then form-encoded again, so the expected text can differ from the
  // link's. In the non-ASCII case %C3%A9 survives, the lone byte %FF becomes U+FFFD and so
  // %EF%BF%BD, and ~ turns into %7E while * - . _ stay as they are.
  const std::vector<PlanCase> cases = {
      {"code only", {"tidewell-desktop://callback?code=abc"}, page + "code=abc", true},
      {"other names dropped",
       {"tidewell-desktop://callback?state=1&code=abc&scope=x&CODE=y"},
       page + "code=abc",
       true},
      {"error pairs kept in their order, spaces as +",
       {"tidewell-desktop://callback?error_description=no%20way&error=denied"},
       page + "error_description=no+way&error=denied",
       true},
      {"plus stays a space", {"tidewell-desktop://callback?error=a+b"}, page + "error=a+b", true},
      {"empty code without error", {"tidewell-desktop://callback?code=&state=1"}, {}, false},
      {"empty code with an error",
       {"tidewell-desktop://callback?code=&error=x"},
       page + "code=&error=x",
       true},
      {"first code wins", {"tidewell-desktop://callback?code=1&code=2"}, page + "code=1", true},
      {"empty first code is kept, the later one dropped",
       {"tidewell-desktop://callback?code=&code=2"},
       {},
       false},
      {"path /", {"tidewell-desktop://callback/?code=1"}, page + "code=1", true},
      {"other path", {"tidewell-desktop://callback/x?code=1"}, {}, false},
      {"host in capitals", {"tidewell-desktop://CALLBACK?code=1"}, {}, false},
      {"no host", {"tidewell-desktop:callback?code=1"}, {}, false},
      {"fragment ignored", {"tidewell-desktop://callback?code=1#x"}, page + "code=1", true},
      {"non-ASCII and invalid UTF-8 percent-encoded",
       {"tidewell-desktop://callback?code=%C3%A9%FF*-._~"},
       page + "code=%C3%A9%EF%BF%BD*-._%7E",
       true},
      {"first usable callback of the list",
       {"tidewell-desktop://callback?code=", "tidewell-desktop://callback?code=2",
        "tidewell-desktop://callback?code=3"},
       page + "code=2",
       true},
      {"open only shows", {"tidewell-desktop://open/any/path?code=1#f"}, {}, true},
      {"a callback wins over open",
       {"tidewell-desktop://open", "tidewell-desktop://callback?code=1"},
       page + "code=1",
       true},
      {"other scheme", {"https://callback?code=1", "other://open"}, {}, false},
      {"unknown host", {"tidewell-desktop://login?code=1"}, {}, false},
      {"empty list", {}, {}, false},
  };
  // The path, query and fragment are there to be discarded: the expected address is /callback at
  // the root of the site, not /app/callback, and neither q=1 nor #f may show up in it.
  const auto site = *url::parse("https://tidewell.test/app/?q=1#f");
  for (const auto& c : cases) {
    auto action = plan_deep_links(parse_all(c.urls), "tidewell-desktop", site);
    EXPECT_EQ(action.navigate_to, c.navigate_to) << c.what;
    EXPECT_EQ(action.show_window, c.show_window) << c.what;
  }
}

TEST(PlanDeepLinks, CallbackPageKeepsTheSitesPort) {
  // A port that is not the scheme's default has to survive the change of path and query; without
  // it the callback would go to port 80.
  auto action = plan_deep_links(parse_all({"tidewell-desktop://callback?code=1"}),
                                "tidewell-desktop", *url::parse("http://127.0.0.1:8080/"));
  EXPECT_EQ(action.navigate_to, "http://127.0.0.1:8080/callback?code=1");
}

TEST(SchemeUrls, OnlyArgumentsAfterTheProgramThatAreUrlsOfOurSchemes) {
  std::vector<std::string> schemes = {"tidewell-desktop", "tidewell-beta"};
  // The first entry stands where the program path would be. It is itself a well-formed URL of a
  // listed scheme, so its absence from the result shows that it is skipped for its position.
  std::vector<std::string> arguments = {
      "tidewell-desktop://program",         "--flag",          "not a url",
      "TIDEWELL-Desktop://callback?code=1", "https://x.test/", "tidewell-beta://open"};
  std::vector<std::string> hrefs;
  for (const auto& u : shell::scheme_urls(arguments, schemes)) hrefs.push_back(u.href());
  // The capitals of TIDEWELL-Desktop are gone because parsing lowercases a scheme, which is also
  // what lets it match the list.
  EXPECT_EQ(hrefs, (std::vector<std::string>{"tidewell-desktop://callback?code=1",
                                             "tidewell-beta://open"}));
  // With no arguments at all there is not even a program to skip.
  EXPECT_TRUE(shell::scheme_urls({}, schemes).empty());
}

TEST(DeepLinkScheme, FirstDesktopSchemeWhenItIsText) {
  auto config = loopback_config("http://127.0.0.1:9/");
  EXPECT_EQ(deep_link_scheme(config), "tidewell-desktop");
  // The single scheme comes from the first entry alone, so 7 gives none even though text follows.
  // The list passes over what is not text and keeps "b".
  config.facilities["deep-links"]["desktopSchemes"] = {7, "b"};
  EXPECT_EQ(deep_link_scheme(config), std::nullopt);
  EXPECT_EQ(deep_link_schemes(config), std::vector<std::string>{"b"});
  // An explicit empty array, since assigning {} would store null instead.
  config.facilities["deep-links"]["desktopSchemes"] = nlohmann::json::array();
  EXPECT_EQ(deep_link_scheme(config), std::nullopt);
  config.facilities.erase("deep-links");
  EXPECT_EQ(deep_link_scheme(config), std::nullopt);
  EXPECT_TRUE(deep_link_schemes(config).empty());
}

TEST(DeepLinksDeathTest, ConfigurationWithoutADeepLinkSchemeIsFatalAtSetup) {
  // This style runs the test afresh in a new process instead of only forking, so the lines before
  // the death statement, private directories included, run in the child too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  use_private_user_dirs();
  // The list holds one null, so it is present but has no text entry. Passing the result to
  // std::exit turns a normal return into an exit status, which fails the test unless it is 101,
  // and the message must also appear on standard error.
  EXPECT_EXIT(
      {
        auto config = loopback_config("http://127.0.0.1:9/");
        config.facilities["deep-links"]["desktopSchemes"] = {nullptr};
        std::exit(run_application([&] { return config; }, shell::gtk::make_backend()));
      },
      ::testing::ExitedWithCode(101),
      "the configuration is expected to set the desktop deep-link schemes");
}

}  // namespace
}  // namespace tidewell
