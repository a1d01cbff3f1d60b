#include "window_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tidewell::testing {
namespace {

pid_t spawn(std::vector<std::string> args, posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// Xvfb writes the display number it chose, then a line feed, once it accepts clients.
std::string read_display_number(int fd) {
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return number;
    number += c;
  }
  return {};
}

}  // namespace

void WindowManagerDisplay::SetUp() {
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 3);  // dup2 clears close-on-exec
  // The same logical desktop at every scale: at GDK_SCALE=2 the screen has twice the pixels.
  const char* scale = std::getenv("GDK_SCALE");
  const std::string screen = scale && std::string(scale) == "2" ? "3840x2160x24" : "1920x1080x24";
  server_ =
      spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  ASSERT_GT(server_, 0) << "cannot start Xvfb";
  std::string number = read_display_number(pipe[0]);
  ::close(pipe[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb did not report a display";
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  ::unsetenv("WAYLAND_DISPLAY");

  // openbox runs its start-up command once it manages the screen.
  std::filesystem::path ready = std::filesystem::temp_directory_path() /
                                ("tidewell-openbox-ready-" + std::to_string(::getpid()));
  std::filesystem::remove(ready);
  window_manager_ = spawn({"openbox", "--sm-disable", "--startup", "touch " + ready.string()});
  ASSERT_GT(window_manager_, 0) << "cannot start openbox";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(std::filesystem::exists(ready)) << "openbox did not start";
  std::filesystem::remove(ready);
}

void WindowManagerDisplay::TearDown() {
  stop(window_manager_);
  stop(server_);
}

}  // namespace tidewell::testing
