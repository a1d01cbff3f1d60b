// Startup's fatal paths: a configuration record that a correct build never has, and no display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app_driver.h"
#include "lib/config.h"
#include "lib/startup.h"
#include "shell/gtk/gtk_backend.h"

namespace tidewell {
namespace {

using namespace testing;

// Runs startup in child processes with a bad configuration or no display, and checks that each
// child ends with status 101 and the expected message on standard error. Most tests build a
// loopback configuration, spoil one thing and hand it to start(), while the parsing test calls
// materialise_config directly. The last test lets materialise_config succeed and looks at the
// thread it builds on.
class StartupDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This style runs the test binary afresh for each death statement instead of only forking, so
    // the child repeats this set-up and the lines before the statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    use_private_user_dirs();
  }
};

// Without std::exit a plain return from run_application would fail EXPECT_EXIT, which needs the
// statement to end the process.
void start(shell::Config config) {
  std::exit(run_application([&] { return config; }, shell::gtk::make_backend()));
}

TEST_F(StartupDeathTest, FrontendThatIsNotTheSitesUrlIsFatal) {
  auto config = loopback_config("http://127.0.0.1:9/");
  config.frontend = shell::AssetDirectory{"dist"};
  EXPECT_EXIT(start(config), ::testing::ExitedWithCode(101),
              "the configured frontend location must be the site's URL");
  config.frontend = shell::SiteUrl{"not a url"};
  EXPECT_EXIT(start(config), ::testing::ExitedWithCode(101),
              "the configured frontend location must be the site's URL");
}

TEST_F(StartupDeathTest, MissingMainWindowIsFatal) {
  auto config = loopback_config("http://127.0.0.1:9/");
  config.windows.front().label = "other";
  EXPECT_EXIT(start(config), ::testing::ExitedWithCode(101),
              "the configuration has no main window");
}

TEST_F(StartupDeathTest, NoDisplayFailsToStart) {
  auto config = loopback_config("http://127.0.0.1:9/");
  // Clearing the variables inside the statement limits the change to the child, so later tests
  // keep their display.
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        start(config);
      },
      ::testing::ExitedWithCode(101), "Tidewell failed to start: cannot open the display");
}

TEST_F(StartupDeathTest, ConfigurationThatDoesNotParseStopsWithStatus101) {
  const unsigned char pixel[4] = {};
  EXPECT_EXIT(
      materialise_config([&] { return parse_embedded_config("{\"product\": 1}", pixel, 1); }),
      ::testing::ExitedWithCode(101), "embedded configuration is invalid");
  // The product is an object this time, so the message must be about the icon: the same four bytes
  // now come with 2 instead of 1.
  EXPECT_EXIT(materialise_config([&] {
                return parse_embedded_config(R"({"product":{"version":"1.0.0"}})", pixel, 2);
              }),
              ::testing::ExitedWithCode(101), "window icon");
}

TEST(MaterialiseConfig, BuildsOnAThreadWithALargeStack) {
  std::size_t stack = 0;
  // The size is read inside the builder because pthread_self() must name the building thread, not
  // the test's.
  auto config = materialise_config([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    shell::Config c;
    c.product_name = "built";
    return c;
  });
  EXPECT_EQ(config.product_name, "built");
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

}  // namespace
}  // namespace tidewell
