// The probe's process: spawned without waiting, read when the web context is made.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "shell/web_sandbox.h"

extern char** environ;

namespace tidewell::shell {
namespace {

constexpr std::size_t MAX_ERROR_OUTPUT = 4096;

// Ties the action list to a scope, so that each return after its creation frees it. A copy would
// destroy the same list twice.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

}  // namespace

// Failures are not reported here: the probe comes back without a process and with the errno kept,
// and answer() turns that into NotStarted.
SandboxProbe SandboxProbe::start(const SandboxProbeSetup& setup) {
  SandboxProbe probe;
  probe.started_ = std::chrono::steady_clock::now();
  int pipe_ends[2];
  // Close-on-exec keeps both pipe ends out of the program started; the duplicate made on its
  // standard error does not carry the flag and stays open.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    probe.start_errno_ = errno;
    return probe;
  }
  SpawnActions spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, pipe_ends[1], STDERR_FILENO);

  std::vector<std::string> command = sandbox_probe_command(setup);
  std::vector<char*> argv;
  for (auto& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // posix_spawn, not fork: the caller may already hold a large address space and threads.
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &spawn.actions, nullptr, argv.data(), environ);
  // This process must give up its write end, or the pipe would never reach its end and answer()
  // would wait until the deadline.
  close(pipe_ends[1]);
  if (rc != 0) {
    close(pipe_ends[0]);
    probe.start_errno_ = rc;
    return probe;
  }
  probe.pid_ = pid;
  probe.error_output_ = pipe_ends[0];
  return probe;
}

// The members begin at their defaults, so the stop() within the assignment finds nothing to close
// or kill.
SandboxProbe::SandboxProbe(SandboxProbe&& other) noexcept {
  *this = std::move(other);
}

SandboxProbe& SandboxProbe::operator=(SandboxProbe&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    error_output_ = std::exchange(other.error_output_, -1);
    start_errno_ = std::exchange(other.start_errno_, 0);
    started_ = other.started_;
  }
  return *this;
}

SandboxProbe::~SandboxProbe() {
  stop();
}

void SandboxProbe::stop() {
  if (error_output_ >= 0) close(std::exchange(error_output_, -1));
  // Calling kill with -1 would signal every process this user may signal, so the "no process"
  // value must not get through. The wait afterwards keeps a zombie from staying behind.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

SandboxProbeAnswer SandboxProbe::answer(std::chrono::milliseconds timeout) {
  using Ending = SandboxProbeAnswer::Ending;
  // An earlier answer() also leaves pid_ at -1, so a second call ends here, with ECHILD when no
  // start error was kept.
  if (pid_ <= 0) {
    // posix_spawn reports a program it cannot execute (missing, not executable, not a program)
    // through its result.
    return {Ending::NotStarted, start_errno_ ? start_errno_ : ECHILD, {}};
  }
  SandboxProbeAnswer result;
  // Standard error closes when bubblewrap and everything it started have ended.
  auto deadline = started_ + timeout;
  bool ended = false;
  while (!ended) {
    // The time counts from the start: with 5000 ms allowed and the call coming 3000 ms after it,
    // at most 2000 ms are left to wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{error_output_, POLLIN, 0};
    int n = poll(&readable, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buffer[512];
    ssize_t got = read(error_output_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 is the end of the pipe; poll reports the hang-up although only POLLIN was asked
    // for.
    if (got <= 0) {
      ended = true;
    } else if (result.error_output.size() < MAX_ERROR_OUTPUT) {
      result.error_output.append(buffer, static_cast<std::size_t>(got));
    }
  }
  if (!ended) {
    stop();
    result.ending = Ending::NoAnswer;
    return result;
  }
  int status = 0;
  // Cleared before the wait, so that stop() cannot later kill an unrelated process that was given
  // the same number.
  pid_t pid = std::exchange(pid_, -1);
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {Ending::NotStarted, errno, std::move(result.error_output)};
  }
  close(std::exchange(error_output_, -1));
  if (WIFSIGNALED(status)) {
    result.ending = Ending::Killed;
    result.status = WTERMSIG(status);
  } else {
    result.status = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace tidewell::shell
