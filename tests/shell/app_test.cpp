// The shell's event loop on GTK: facilities see events first, setup failures stop startup, and a
// termination signal ends the loop through the ordinary exit path.
#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/gtk/gtk_backend.h"

namespace tidewell::shell {
namespace {

struct Journal {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
};

class Recorder : public Facility {
 public:
  explicit Recorder(Journal& journal) : journal_(journal) {}
  std::string_view name() const override { return "recorder"; }
  void on_setup(const AppHandle&) override { journal_.add("facility setup"); }
  void on_run_event(const AppHandle&, RunEvent event) override {
    journal_.add(event == RunEvent::Exit ? "facility exit" : "facility other");
  }

 private:
  Journal& journal_;
};

Config minimal_config() {
  auto c =
      parse_config(R"({"product":{"name":"Test","version":"1.0.0","identifier":"test.shell"}})");
  return *c;
}

TEST(ShellApp, TerminationSignalQuitsThroughTheExitEvent) {
  Journal journal;
  Builder builder(gtk::make_backend());
  builder.facility(std::make_unique<Recorder>(journal));
  std::jthread signaller;
  builder.setup([&](const AppHandle& app) -> std::expected<void, std::string> {
    journal.add("setup on main thread: " + std::string(app.on_main_thread() ? "yes" : "no"));
    signaller = std::jthread([] { ::kill(::getpid(), SIGTERM); });
    return {};
  });
  auto app = builder.build(minimal_config());
  ASSERT_TRUE(app) << app.error();
  int status = app->run([&](const AppHandle&, RunEvent event) {
    if (event == RunEvent::Exit) journal.add("handler exit");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(journal.lines,
            (std::vector<std::string>{"facility setup", "setup on main thread: yes",
                                      "facility other", "facility exit", "handler exit"}));
}

TEST(ShellApp, FailedSetupEndsTheLoopWithoutAnExitEvent) {
  Builder builder(gtk::make_backend());
  builder.setup([](const AppHandle&) -> std::expected<void, std::string> {
    return std::unexpected("no menu");
  });
  auto app = builder.build(minimal_config());
  ASSERT_TRUE(app);
  bool exit_seen = false;
  ::testing::internal::CaptureStderr();
  int status = app->run([&](const AppHandle&, RunEvent e) { exit_seen |= e == RunEvent::Exit; });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  EXPECT_FALSE(exit_seen);
  EXPECT_NE(err.find("no menu"), std::string::npos);
}

TEST(ShellApp, TasksFromOtherThreadsRunOnTheMainThreadInOrder) {
  Builder builder(gtk::make_backend());
  std::vector<int> order;
  bool all_on_main = true;
  std::jthread worker;
  builder.setup([&](const AppHandle& app) -> std::expected<void, std::string> {
    worker = std::jthread([app, &order, &all_on_main] {
      for (int i = 0; i < 5; ++i) {
        app.run_on_main_thread([&, i, app] {
          all_on_main &= app.on_main_thread();
          order.push_back(i);
        });
      }
      app.run_on_main_thread([app] { app.exit(3); });
    });
    return {};
  });
  auto app = builder.build(minimal_config());
  ASSERT_TRUE(app);
  EXPECT_EQ(app->run({}), 3);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(all_on_main);
}

TEST(ShellApp, StateStoreKeepsOneRecordPerType) {
  StateStore store;
  EXPECT_EQ(store.try_get<int>(), nullptr);
  EXPECT_TRUE(store.manage(std::make_shared<int>(1)));
  EXPECT_FALSE(store.manage(std::make_shared<int>(2)));
  EXPECT_EQ(*store.try_get<int>(), 1);
  EXPECT_EQ(store.try_get<double>(), nullptr);
}

}  // namespace
}  // namespace tidewell::shell
