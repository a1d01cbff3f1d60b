// The update cycle against a loopback HTTPS server, and the exit step, on a shell that is set up
// and quits at once: enough for the self-updater facility to register its operations.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_driver.h"
#include "shell/app.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/self_updater.h"
#include "support.h"
#include "updates/pending.h"
#include "updates/update_loop.h"

namespace tidewell::updates {
namespace {

using namespace test_support;
using namespace std::chrono_literals;

using tidewell::testing::wait_until;

// Gives each test its own folder, key, certificates and server, plus an application that has
// already run and quit. The tests then call the update functions directly on the handle that was
// kept.
class UpdateCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root);
    write_app(apps / "tidewell", "0.1.0");
    auto config = shell::parse_config(R"({"product": {"name": "Tidewell", "version": "0.1.0",
                                          "identifier": "com.tidewell.test"}})");
    ASSERT_TRUE(config) << config.error();
    // The key generated for this fixture is the configured one, so archives signed by publish can
    // pass verification.
    config->facilities["self-updater"] = {{"endpoints", {server.url("/latest.json")}},
                                          {"publicKey", key.public_key}};
    shell::SelfUpdaterOptions options;
    // The server's certificate is issued by the test CA, which no system store knows, so the
    // client has to be given that CA.
    options.http.extra_ca_pem = ca.ca_text;
    options.http.stall_time = std::chrono::seconds(2);
    options.install_target = apps / "tidewell";
    options.install.privileged_command.clear();
    shell::Builder builder(shell::gtk::make_backend());
    builder.facility(shell::make_self_updater_facility(options));
    builder.setup([](const shell::AppHandle& app) -> std::expected<void, std::string> {
      // Makes run below return instead of staying in the event loop.
      app.exit(0);
      return {};
    });
    auto app = builder.build(*config);
    ASSERT_TRUE(app) << app.error();
    // app is local to SetUp, so the tests reach the application's state through this copy of the
    // handle.
    handle = app->handle();
    app->run([](const shell::AppHandle&, shell::RunEvent) {});
    // Must be in place before a test body runs: pending_version dereferences what it looks up
    // without checking it.
    handle->state().manage(std::make_shared<Pending>());
  }

  // Writes the smallest folder that counts as an installed application. The marker holds the
  // identifier from the configuration, and removing it makes an install fail, as a test below
  // uses.
  static void write_app(const fs::path& folder, const std::string& version) {
    fs::create_directories(folder);
    write_text(folder / ".tidewell-app", "com.tidewell.test\n");
    write_text(folder / "version", version + "\n");
  }

  // Publishes `version` at /latest.json, its archive at `archive_path` (signed for
  // `signed_version`, or not there at all).
  void publish(const std::string& version, const std::string& archive_path = "",
               const std::string& signed_version = "") {
    // Clears the override that an earlier step may have left; otherwise the 204 set before "a
    // failing download" would still be in force there.
    fs::remove(root / "latest.json.status");
    // A given archive_path, such as "status/404" or "truncated", is a path on the server: no
    // archive is built and the signature stays a dummy.
    const auto name = archive_path.empty() ? "tidewell-" + version + ".tar.gz" : archive_path;
    std::string signature = "x";
    if (archive_path.empty()) {
      const auto source = dir.path / ("source-" + version);
      write_app(source / "tidewell", version);
      const auto archive = root / name;
      run("tar -czf " + quote(archive) + " -C " + quote(source) + " tidewell");
      // The version goes into the trusted comment, which the signature covers. Publishing 0.4.0
      // with signed_version 0.4.1 therefore gives a valid signature that contradicts the manifest.
      signature = sign_file(
          key, archive, "version:" + (signed_version.empty() ? version : signed_version), false);
    }
    // Written last, once the archive it names exists. The values are pasted in unescaped, which
    // works because versions, these URLs and Base64 hold no quotes or backslashes.
    write_text(root / "latest.json", R"({"version": ")" + version + R"(", "url": ")" +
                                         server.url("/" + name) + R"(", "signature": ")" +
                                         signature + R"("})");
  }

  // Copies the version out from inside the slot's update call and leaves the slot as it was; an
  // empty slot gives nullopt.
  std::optional<std::string> pending_version() {
    auto pending = handle->state().try_get<Pending>();
    return pending->slot.update(
        [](const auto& slot) { return slot ? std::optional(slot->update.version) : std::nullopt; });
  }

  std::size_t requests_for(const std::string& path) {
    if (!fs::exists(log)) return 0;
    const auto text = read_text(log);
    std::size_t count = 0;
    // The tab ends the path in a log line, so that a longer path which merely starts with this one
    // is not counted.
    for (auto at = text.find(path + "\t"); at != std::string::npos;
         at = text.find(path + "\t", at + 1)) {
      ++count;
    }
    return count;
  }

  // Members are built in this order and destroyed in reverse: the certificates and key need the
  // folder, the server needs all of them, and it stops before the folder is deleted.
  TempDir dir;
  TestCa ca = make_test_ca(dir.path);
  SigningKey key = make_signing_key(dir.path, "maker");
  fs::path root = dir.path / "www";
  fs::path log = dir.path / "requests.log";
  fs::path apps = dir.path / "apps";
  // Members are initialised before SetUp runs, so the comma expression creates the served folder
  // first and then passes root.
  TestServer server{ca, (fs::create_directories(dir.path / "www"), root), log};
  std::optional<shell::AppHandle> handle;
};

TEST_F(UpdateCycle, KeepsTheNewestVerifiedReleaseAndInstallsItAtExit) {
  struct Step {
    const char* name;
    std::function<void()> serve;
    std::optional<std::string> pending;
  };
  // The steps share one application, so each expectation depends on those before it. The pending
  // release follows what the server offers, not the highest version seen: 0.2.5 replaces 0.3.0
  // because it is still above the running 0.1.0. From then on, refused, failed or absent releases
  // leave 0.2.5 in place.
  const Step steps[] = {
      {"nothing on the server", [&] { write_text(root / "latest.json.status", "204"); },
       std::nullopt},
      {"a newer release", [&] { publish("0.2.0"); }, "0.2.0"},
      {"the same release again", [&] { publish("0.2.0"); }, "0.2.0"},
      {"another release", [&] { publish("0.3.0"); }, "0.3.0"},
      {"a lower release, still newer than the running one", [&] { publish("0.2.5"); }, "0.2.5"},
      {"204 while pending", [&] { write_text(root / "latest.json.status", "204"); }, "0.2.5"},
      {"a failing download", [&] { publish("0.4.0", "status/404"); }, "0.2.5"},
      {"a truncated download", [&] { publish("0.4.0", "truncated"); }, "0.2.5"},
      {"an archive signed for another version", [&] { publish("0.4.0", "", "0.4.1"); }, "0.2.5"},
      {"the running version", [&] { publish("0.1.0"); }, "0.2.5"},
      {"no manifest at all", [&] { fs::remove(root / "latest.json"); }, "0.2.5"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.serve();
    run_update_cycle(*handle);
    EXPECT_EQ(pending_version(), step.pending);
  }
  EXPECT_EQ(requests_for("/tidewell-0.2.0.tar.gz"), 1u);  // downloaded once, though announced twice
  // One manifest request per cycle, eleven in all, including the cycles that found nothing or
  // failed.
  EXPECT_EQ(requests_for("/latest.json"), std::size(steps));

  install_pending(*handle);
  // The installed file changes from 0.1.0 only here; the cycles above merely kept the release
  // pending.
  EXPECT_EQ(read_text(apps / "tidewell" / "version"), "0.2.5\n");
  EXPECT_EQ(pending_version(), std::nullopt);
  install_pending(*handle);  // nothing left: nothing happens
  EXPECT_EQ(read_text(apps / "tidewell" / "version"), "0.2.5\n");
}

TEST_F(UpdateCycle, AFailedInstallIsDiscarded) {
  publish("0.2.0");
  run_update_cycle(*handle);
  ASSERT_EQ(pending_version(), "0.2.0");
  fs::remove(apps / "tidewell" / ".tidewell-app");  // no longer a folder the updater may replace
  install_pending(*handle);
  // The slot is emptied even though the install failed, so a later call has nothing to retry, and
  // the old version stays in place.
  EXPECT_EQ(pending_version(), std::nullopt);
  EXPECT_EQ(read_text(apps / "tidewell" / "version"), "0.1.0\n");
}

TEST_F(UpdateCycle, TheFirstCycleWaitsForTheFirstPageLoadToEndThenRuns) {
  publish("0.2.0");
  ASSERT_TRUE(start_update_loop(*handle));
  // Nothing is expected to happen while the page loads: a while without a request is the check.
  EXPECT_FALSE(wait_until([&] { return requests_for("/latest.json") > 0; }, 3s))
      << "the first cycle began before the first page load ended";

  first_page_load_ended(*handle);
  EXPECT_TRUE(wait_until([&] { return pending_version() == "0.2.0"; }, 60s));
  first_page_load_ended(*handle);  // every later page load changes nothing
  // Still one request: neither the wait nor the second signal set off another cycle.
  EXPECT_EQ(requests_for("/latest.json"), 1u);
}

TEST(FirstPageLoad, HoldsBackUntilItEndsOrTheTimeIsUp) {
  // Declared before the thread that signals it, so the jthread has joined by the time this object
  // is destroyed.
  FirstPageLoad first_page_load;
  // Running out of time returns false but does not use the object up: the next wait still sees the
  // load end.
  EXPECT_FALSE(first_page_load.wait(10ms)) << "a load that never ends holds back only so long";
  std::jthread loader([&] { first_page_load.end(); });
  EXPECT_TRUE(first_page_load.wait(60s));
  first_page_load.end();
  EXPECT_TRUE(first_page_load.wait(0ms)) << "once ended, it stays ended";
}

}  // namespace
}  // namespace tidewell::updates
