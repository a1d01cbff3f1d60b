// The GTK web view's downloads: a destination that something took in the meantime is never
// overwritten.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "app_driver.h"
#include "http_server.h"
#include "shell/app.h"
#include "shell/gtk/gtk_backend.h"

namespace tidewell::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tidewell::testing::LoopbackServer;
using tidewell::testing::Response;

// Starts a window directly on an address that the server answers as an attachment, so the
// navigation becomes a download. One hook directs it to a file that already exists; the other
// records the outcome and ends the application. The test then expects a failed download and the
// old content untouched, with a watcher thread ending the run if no outcome arrives.
TEST(WebWindowDownloads, AFileThatAppearedAtTheDestinationIsKeptAndTheDownloadFails) {
  tidewell::testing::use_private_user_dirs();
  // The private folders must be set up first, since this reads the variable they define.
  const fs::path taken = fs::path(std::getenv("XDG_DATA_HOME")) / "report.pdf";
  std::ofstream(taken) << "there first";
  LoopbackServer site;
  site.route("/report.pdf", Response{200,
                                     "application/octet-stream",
                                     "downloaded",
                                     {{"Content-Disposition", "attachment; filename=report.pdf"}}});

  std::optional<DownloadFinished> finished;
  Builder builder(gtk::make_backend());
  builder.setup([&](const AppHandle& app) -> std::expected<void, std::string> {
    WindowDescription description;
    description.entry.label = "main";
    description.initial_url = site.url("/report.pdf");
    // As if the name had been free when it was chosen and was taken just after.
    description.hooks.download_requested = [&](DownloadRequested& request) {
      request.destination = taken.string();
    };
    // `app` is copied because the hook runs after setup has returned; `finished` is a local of the
    // test and outlives the run.
    description.hooks.download_finished = [&, app](const DownloadFinished& done) {
      finished = done;
      app.exit(0);
    };
    auto window = app.create_window(std::move(description));
    if (!window) return std::unexpected(window.error());
    return {};
  });
  auto app = builder.build(
      *parse_config(R"({"product":{"name":"Test","version":"1.0.0","identifier":"test.shell"}})"));
  ASSERT_TRUE(app) << app.error();
  // Gives up after 300 times 100 ms, about 30 s. Exit code 1 then fails the expectation on run().
  std::jthread timeout([handle = app->handle()](std::stop_token stop) {
    for (int i = 0; i < 300 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(100ms);
    if (!stop.stop_requested()) handle.exit(1);
  });
  EXPECT_EQ(app->run({}), 0);
  timeout.request_stop();
  // Stops here if the hook never ran, since the next line reads the value.
  ASSERT_TRUE(finished);
  EXPECT_FALSE(finished->success);
  std::ifstream in(taken);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "there first");
}

}  // namespace
}  // namespace tidewell::shell
