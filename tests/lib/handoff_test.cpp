// A second launch against the running application, in real processes: it hands off and ends, the
// hidden window comes back, and a sign-in callback among its arguments loads the site's callback
// page. A running instance that does not read the message makes the second launch fail, loudly.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app_driver.h"
#include "embedded_config.h"
#include "http_server.h"
#include "process.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/single_instance.h"

extern char** environ;

namespace tidewell {
namespace {

using namespace testing;

class HandoffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_private_user_dirs();
    site.route("/manager", "<!DOCTYPE html><title>Manager</title>");
    site.route("/callback", "<!DOCTYPE html><title>Callback</title>");
  }
  void TearDown() override { ::unlink(socket_path.c_str()); }

  // A second launch of this application with these arguments after the program path. It runs
  // without a display: it must be done before it would open one.
  ProcessResult second_launch(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), TEST_APP_PATH);
    return run_process(arguments, {{"TIDEWELL_TEST_IDENTIFIER", test_identifier()},
                                   {"TIDEWELL_TEST_SITE", site.url("/")},
                                   {"DISPLAY", ""},
                                   {"WAYLAND_DISPLAY", ""}});
  }

  // Hides the main window and waits until it is hidden.
  static void hide(const shell::AppHandle& app) {
    auto window = app.get_window("main");
    window->hide();
    ASSERT_TRUE(wait_until([&] { return !window->is_visible(); }));
  }

  static bool comes_back(const shell::AppHandle& app) {
    auto window = app.get_window("main");
    return wait_until([&] { return window->is_visible(); });
  }

  LoopbackServer site;
  std::string socket_path = shell::single_instance_socket_path(test_identifier());
};

// A raw client of the socket, for what a second launch of ours never sends.
int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_and_close(const std::string& path, std::string_view bytes) {
  int fd = connect_to(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ::close(fd);
}

TEST_F(HandoffTest, SecondLaunchEndsAtOnceAndBringsTheHiddenWindowBack) {
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    for (auto arguments : {std::vector<std::string>{}, std::vector<std::string>{"--x", "file"}}) {
      hide(app);
      auto second = second_launch(arguments);
      EXPECT_EQ(second.exit_status, 0);
      EXPECT_LT(second.elapsed, 5s);
      EXPECT_TRUE(comes_back(app)) << "with " << arguments.size() << " extra arguments";
    }
    // Arguments that are not deep links change nothing else.
    EXPECT_EQ(site.requests(), std::vector<std::string>{"/manager"});
  });
  EXPECT_EQ(status, 0);
  EXPECT_NE(::access(socket_path.c_str(), F_OK), 0) << "the socket outlives the application";
}

TEST_F(HandoffTest, SocketLeftByAKilledInstanceIsTakenOver) {
  // A first instance killed before it could remove its socket.
  ProcessResult killed;
  std::jthread first([&] {
    killed = run_process(
        {TEST_APP_PATH},
        {{"TIDEWELL_TEST_IDENTIFIER", test_identifier()}, {"TIDEWELL_TEST_SITE", site.url("/")}},
        3s);
  });
  ASSERT_TRUE(wait_until([&] { return ::access(socket_path.c_str(), F_OK) == 0; }));
  first.join();
  ASSERT_TRUE(killed.timed_out);
  ASSERT_EQ(::access(socket_path.c_str(), F_OK), 0);

  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    hide(app);
    EXPECT_EQ(second_launch().exit_status, 0);
    EXPECT_TRUE(comes_back(app));
  });
  EXPECT_EQ(status, 0);
}

TEST_F(HandoffTest, WhatAConnectionSendsDecidesWhetherTheWindowComesForward) {
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    for (std::string_view bytes : {std::string_view(), std::string_view("no separator here")}) {
      hide(app);
      send_and_close(socket_path, bytes);
      EXPECT_TRUE(comes_back(app)) << "after \"" << bytes << "\"";
    }

    hide(app);
    send_and_close(socket_path, std::string_view("/home\0\0prog\0\xff\xfe", 14));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(app.get_window("main")->is_visible()) << "invalid UTF-8 was acted on";

    // A client that connects and never closes holds the listener only until its read times out.
    int stuck = connect_to(socket_path);
    ASSERT_GE(stuck, 0);
    auto second = second_launch();
    EXPECT_EQ(second.exit_status, 0);
    EXPECT_TRUE(comes_back(app));
    ::close(stuck);
  });
  EXPECT_EQ(status, 0);
}

TEST_F(HandoffTest, CallbackInASecondLaunchLoadsTheCallbackPageWithTheKeptPairs) {
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    hide(app);
    auto second = second_launch(
        {"--flag", "tidewell-desktop://callback?state=s&code=a%20b&error_description=x+y&code=2"});
    EXPECT_EQ(second.exit_status, 0);
    EXPECT_TRUE(site.wait_for_request("/callback", WAIT_BOUND));
    EXPECT_TRUE(comes_back(app));
    EXPECT_TRUE(wait_for_page(app, site.url("/callback")));
  });
  EXPECT_EQ(status, 0);
  auto requests = site.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1], "/callback?code=a+b&error_description=x+y");
}

// An instance that is still starting (here: the second launch runs inside the setup step, while
// the main thread builds the window) reads the message at once and acts on it once it is ready.
TEST_F(HandoffTest, SecondLaunchWhileTheInstanceIsStartingIsHeardAndActedOn) {
  ProcessResult second;
  std::jthread driver;
  StartOptions options;
  options.on_started = [&](const shell::AppHandle& app) {
    second = second_launch({"tidewell-desktop://callback?code=early"});
    driver = std::jthread([&, app] {
      EXPECT_TRUE(site.wait_for_request("/callback", WAIT_BOUND));
      EXPECT_TRUE(wait_for_page(app, site.url("/callback")));
      app.exit(0);
    });
  };
  const auto config = loopback_config(site.url("/"));
  int status =
      run_application([&] { return config; }, shell::gtk::make_backend(), std::move(options));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(second.exit_status, 0);
  auto requests = site.requests();
  EXPECT_NE(std::ranges::find(requests, "/callback?code=early"), requests.end());
}

// Runs `argv` and returns what it wrote on standard output and standard error.
std::string output_of(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  const bool spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string output;
  char chunk[4096];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof(chunk))) > 0;) output.append(chunk, n);
  ::close(out[0]);
  if (spawned) ::waitpid(pid, nullptr, 0);
  return output;
}

// A running instance that never reads (a listener that never accepts, at the socket of this
// build's own identifier, in a private /tmp): the launcher and the application itself each say so
// and fail within the answer timeout, instead of reporting a sign-in code that nobody received.
TEST(StuckInstanceTest, SecondLaunchSaysTheInstanceDidNotAnswerAndFails) {
  const std::string identifier = shell::parse_config(EMBEDDED_CONFIG)->identifier;
  const std::string socket = shell::single_instance_socket_path(identifier);
  const std::string script = R"(
# A private /tmp; the programs under test stay reachable when the build tree lives under the old one.
exec 9</tmp
cd /
mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 90
for keep in "$2" "$3"; do
  case "$keep" in
    /tmp/*)
      top=${keep#/tmp/}
      top=${top%%/*}
      [ -d "/tmp/$top" ] || { mkdir "/tmp/$top" && mount --no-canonicalize --bind "/proc/self/fd/9/$top" "/tmp/$top"; }
      ;;
  esac
done
exec 9<&-
python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(4)
open("/tmp/listening", "w").close()
time.sleep(300)
' "$1" &
stuck=$!
for _ in $(seq 600); do [ -e /tmp/listening ] && break; sleep 0.05; done
for program in "$2" "$3"; do
  TIDEWELL_TEST_IDENTIFIER="$4" DISPLAY= WAYLAND_DISPLAY= \
    timeout 60 "$program" "tidewell-desktop://callback?code=lost"
  echo "status $?"
done
kill $stuck
)";
  const std::string output =
      output_of({"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", socket,
                 LAUNCHER_PATH, TEST_APP_PATH, identifier});
  if (output.find("status") == std::string::npos) {
    GTEST_SKIP() << "needs a mount namespace of its own (root): " << output;
  }
  const std::string said = "did not answer";
  EXPECT_EQ(output.find("status 0"), std::string::npos) << output;
  EXPECT_EQ(output.find("status 124"), std::string::npos) << output;  // timeout(1): it hung
  std::size_t count = 0;
  for (auto at = output.find(said); at != std::string::npos; at = output.find(said, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u) << output;
}

// --version and --help answer on standard output and end, from the launcher and from the
// application, whether an instance runs or not: nothing starts (there is no display to start on)
// and the running instance hears nothing.
TEST_F(HandoffTest, VersionAndHelpAnswerWithoutStartingOrReachingTheInstance) {
  const std::string usage_start = "Usage: tidewell [URL]\n";
  // Standard output only, then the exit status; without a display, so that nothing can start.
  auto ask = [&](const char* program, const char* option) {
    return output_of({"sh", "-c",
                      "DISPLAY= WAYLAND_DISPLAY= TIDEWELL_TEST_IDENTIFIER=\"$2\" "
                      "TIDEWELL_TEST_SITE=\"$3\" \"$0\" \"$1\" 2>/dev/null; echo \"status $?\"",
                      program, option, test_identifier(), site.url("/")});
  };
  auto check_answers = [&](const std::string& when) {
    for (const char* program : {LAUNCHER_PATH, TEST_APP_PATH}) {
      EXPECT_EQ(ask(program, "--version"), "Tidewell 0.1.0\nstatus 0\n") << program << when;
      for (const char* help : {"--help", "-h"}) {
        const std::string answer = ask(program, help);
        EXPECT_TRUE(answer.starts_with(usage_start)) << program << " " << help << when << answer;
        EXPECT_NE(answer.find("--version"), std::string::npos) << answer;
        EXPECT_TRUE(answer.ends_with("\nstatus 0\n")) << program << " " << help << when;
      }
    }
  };
  check_answers(" (no instance)");

  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    hide(app);
    check_answers(" (instance running)");
    EXPECT_FALSE(wait_until([&] { return app.get_window("main")->is_visible(); }, 1s))
        << "the instance was not reached";
    EXPECT_EQ(site.requests(), std::vector<std::string>{"/manager"});
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tidewell
