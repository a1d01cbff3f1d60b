// Self-update in the running application: with a public key the update thread asks the server
// right after start; without one there is no Pending, no request and nothing to install at quit.
#include <gtest/gtest.h>

#include "app_driver.h"
#include "http_server.h"
#include "support.h"
#include "updates/pending.h"

namespace tidewell::updates {
namespace {

using namespace test_support;
using namespace std::chrono_literals;

TEST(SelfUpdateSwitch, TheKeyDecidesWhetherTheApplicationUpdatesItself) {
  tidewell::testing::use_private_user_dirs();
  TempDir dir;
  const auto ca = make_test_ca(dir.path);
  const auto key = make_signing_key(dir.path, "maker");
  fs::create_directories(dir.path / "www");
  write_text(dir.path / "www/latest.json.status", "204");
  TestServer updates(ca, dir.path / "www", dir.path / "requests.log");
  tidewell::testing::LoopbackServer site;
  site.route("/manager", "<p>manager</p>");

  for (const std::string& public_key : {key.public_key, std::string(""), std::string(" \t\n")}) {
    SCOPED_TRACE("key \"" + public_key + "\"");
    fs::remove(dir.path / "requests.log");
    auto config = tidewell::testing::loopback_config(site.url("/"));
    config.facilities["self-updater"]["endpoints"] = {updates.url("/latest.json")};
    config.facilities["self-updater"]["publicKey"] = public_key;
    const bool on = !public_key.empty() && public_key.front() != ' ';
    StartOptions options;
    options.self_updater.http.extra_ca_pem = ca.ca_text;
    bool had_pending = false;
    bool asked = false;
    tidewell::testing::run_app(
        config,
        [&](const shell::AppHandle& app) {
          // The first cycle runs at once; give an update thread that should not exist the same
          // time to show itself.
          asked = tidewell::testing::wait_until(
              [&] { return fs::exists(dir.path / "requests.log"); }, on ? 15s : 3s);
          had_pending = app.state().try_get<Pending>() != nullptr;
        },
        options);
    EXPECT_EQ(asked, on);
    EXPECT_EQ(had_pending, on);
  }
}

}  // namespace
}  // namespace tidewell::updates
