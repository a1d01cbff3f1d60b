// The probe of the web engine's sandbox: what its answer means, and the probe's process run
// against stand-ins for bubblewrap (a failing one, one that cannot be executed, a missing one, one
// that hangs) and against the real one. No window.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "shell/web_sandbox.h"

namespace tidewell::shell {
namespace {

using Ending = SandboxProbeAnswer::Ending;
using namespace std::chrono_literals;

// Covers the sandbox probe in three steps: the wording made from an answer, the bubblewrap command
// line, and a process that is really started. An answer's status depends on its ending: an exit
// code, a signal number or an errno. unconfined_reason turns an answer into a sentence, or into
// nothing when the sandbox works. The process tests share a temporary folder of shell scripts that
// take bubblewrap's place; start() launches the process and answer() waits for it up to a
// deadline.
TEST(SandboxProbeAnswerMeaning, EachEndingGivesItsReasonOrConfines) {
  struct Case {
    SandboxProbeAnswer answer;
    std::optional<std::string> reason;
  };
  const std::string long_text(300, 'x');
  // The text after the status is the last line that is not blank: "warning: first\nbwrap:
  // Can't...\n\n" gives the bwrap line. Control characters are dropped, so a tab, an escape and a
  // carriage return vanish while the printable "[31m" stays. Of 300 characters, 200 are kept and
  // "..." is added.
  const Case cases[] = {
      {{Ending::Exited, 0, ""}, std::nullopt},
      // What the D-Bus proxy prints on success goes elsewhere; noise on standard error is no fault.
      {{Ending::Exited, 0, "some warning\n"}, std::nullopt},
      {{Ending::Exited, 1, "bwrap: Creating new namespace failed: Operation not permitted\n"},
       "/usr/bin/bwrap failed with status 1: bwrap: Creating new namespace failed: Operation not "
       "permitted"},
      {{Ending::Exited, 1,
        "warning: first\nbwrap: Can't make symlink at /var/tmp: File exists\n\n"},
       "/usr/bin/bwrap failed with status 1: bwrap: Can't make symlink at /var/tmp: File exists"},
      {{Ending::Exited, 2, ""}, "/usr/bin/bwrap failed with status 2"},
      {{Ending::Exited, 1, "tab\there\x1b[31m\r\n"},
       "/usr/bin/bwrap failed with status 1: tabhere[31m"},
      {{Ending::Exited, 1, long_text},
       "/usr/bin/bwrap failed with status 1: " + std::string(200, 'x') + "..."},
      {{Ending::Killed, 9, ""}, "/usr/bin/bwrap was killed by signal 9"},
      {{Ending::NotStarted, ENOENT, ""}, "cannot run /usr/bin/bwrap: No such file or directory"},
      {{Ending::NotStarted, EACCES, ""}, "cannot run /usr/bin/bwrap: Permission denied"},
      {{Ending::NoAnswer, 0, ""}, "/usr/bin/bwrap did not finish in time"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unconfined_reason(c.answer), c.reason) << c.answer.error_output;
  }
  // The window test counts lines of standard error that start with this prefix, so a new wording
  // has to change there too.
  EXPECT_EQ(unconfined_line("why"), "web content runs unconfined: why");
}

TEST(SandboxProbeCommand, RunsTheProxyUnderTheEnginesNamespacesAndLayout) {
  auto command = sandbox_probe_command({"/b/bwrap", "/p/proxy", "/var/tmp/run"});
  // Guards the `end() - 3` below, which is undefined on a shorter vector.
  ASSERT_GE(command.size(), 3u);
  EXPECT_EQ(command.front(), "/b/bwrap");
  EXPECT_EQ(std::vector(command.end() - 3, command.end()),
            (std::vector<std::string>{"--", "/p/proxy", "--version"}));
  for (const char* flag : {"--unshare-pid", "--unshare-net", "--unshare-uts", "--unshare-ipc"}) {
    EXPECT_NE(std::ranges::find(command, flag), command.end()) << flag;
  }
  // The runtime folder is made before the links over /var/tmp and /var/run, as the engine does.
  auto folder = std::ranges::find(command, "/var/tmp/run");
  // The search compares whole arguments, so "/var/tmp" does not match the runtime folder
  // "/var/tmp/run".
  auto link = std::ranges::find(command, "/var/tmp");
  ASSERT_NE(folder, command.end());
  ASSERT_NE(link, command.end());
  EXPECT_EQ(*(folder - 1), "--dir");
  // bubblewrap carries out its file system options in the order given, so a lower position means
  // an earlier step.
  EXPECT_LT(folder, link);
}

// The engine binds the folder of the session bus's socket for its D-Bus proxy: a stale address
// makes it fail there, so the probe binds the same folder.
TEST(SandboxProbeCommand, BindsTheSessionBusSocketsFolderAsTheEngineDoes) {
  struct Case {
    const char* address;
    std::optional<std::string> folder;
  };
  // A `unix:path=` address yields the parent of its socket, and a comma ends the path:
  // "/tmp/dbus-x/socket,guid=..." gives "/tmp/dbus-x". In a list parted by semicolons, an abstract
  // address is passed over and the path after it is used.
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"unix:path=/run/user/1000/bus", "/run/user/1000"},
      {"unix:path=/tmp/dbus-x/socket,guid=0123abcd", "/tmp/dbus-x"},
      {"unix:abstract=/tmp/dbus-XYZ,guid=1", std::nullopt},
      {"unix:abstract=/tmp/a;unix:path=/nonexistent/bus", "/nonexistent"},
      {"unix:path=/bus", "/"},
      {"tcp:host=127.0.0.1,port=1", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bus_socket_folder(c.address), c.folder) << (c.address ? c.address : "(unset)");
  }
  // The fourth member is the bus folder. It need not exist for the command to be built: a stale
  // folder has to reach bubblewrap, which then fails on it.
  SandboxProbeSetup setup{"/b/bwrap", "/p/proxy", "/run/user/1", "/nonexistent"};
  auto command = sandbox_probe_command(setup);
  auto bind = std::ranges::find(command, "/nonexistent");
  ASSERT_NE(bind, command.end());
  EXPECT_EQ(*(bind - 1), "--bind");
  // Whatever follows "--" belongs to the proxy's command, where a bind would have no effect.
  EXPECT_LT(bind, std::ranges::find(command, "--"));
}

// A folder of stand-ins for bubblewrap, removed at the end.
class SandboxProbeProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so it needs a writable string and not the path
    // itself.
    std::string templ = (std::filesystem::temp_directory_path() / "sandbox-probe-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(templ.data()));
    folder_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string stand_in(const std::string& name, const std::string& script, mode_t mode = 0755) {
    auto path = folder_ / name;
    // The temporary stream closes the file at the end of this statement. A script still open for
    // writing could not be executed (ETXTBSY).
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    ::chmod(path.c_str(), mode);
    return path.string();
  }
  SandboxProbeAnswer probe(const std::string& bwrap, std::chrono::milliseconds timeout = 10s) {
    return SandboxProbe::start({bwrap, SANDBOX_DBUS_PROXY, folder_ / "run"}).answer(timeout);
  }

  std::filesystem::path folder_;
};

TEST_F(SandboxProbeProcess, StandInsForBubblewrapEndAsTheEngineWouldFail) {
  // The script ignores its arguments, so the proxy and the layout play no part in this answer.
  auto failing = probe(
      stand_in("failing", "echo 'bwrap: No permissions to create a new namespace' >&2; exit 1"));
  EXPECT_EQ(failing.ending, Ending::Exited);
  EXPECT_EQ(failing.status, 1);
  // The second argument is the program's name in the message; without it the message says
  // /usr/bin/bwrap.
  EXPECT_EQ(unconfined_reason(failing, "bwrap"),
            "bwrap failed with status 1: bwrap: No permissions to create a new namespace");

  // With no execute bit set, execution is refused even for root, so this holds however the tests
  // are run.
  auto not_executable = probe(stand_in("plain", "exit 0", 0644));
  EXPECT_EQ(not_executable.ending, Ending::NotStarted);
  EXPECT_EQ(not_executable.status, EACCES);

  auto missing = probe((folder_ / "none").string());
  EXPECT_EQ(missing.ending, Ending::NotStarted);
  EXPECT_EQ(missing.status, ENOENT);

  // `$$` is the shell's own pid, so the probe's direct child dies of the signal instead of exiting
  // with a status.
  auto killed = probe(stand_in("killed", "kill -9 $$"));
  EXPECT_EQ(killed.ending, Ending::Killed);
  EXPECT_EQ(killed.status, 9);

  auto working = probe(stand_in("working", "echo noise >&2; exit 0"));
  EXPECT_EQ(unconfined_reason(working), std::nullopt);
}

TEST_F(SandboxProbeProcess, OneThatHangsIsKilledAtTheDeadline) {
  auto pid_file = folder_ / "pid";
  // `exec` lets sleep take over the shell's pid, so the pid in the file is the process that hangs.
  // It would last 60 s against a deadline of 500 ms.
  auto hangs =
      probe(stand_in("hangs", "echo $$ > " + pid_file.string() + "; exec sleep 60"), 500ms);
  EXPECT_EQ(hangs.ending, Ending::NoAnswer);
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  // Signal 0 tests for existence alone. A zombie still exists, so this passes once the process has
  // been both killed and reaped.
  EXPECT_NE(::kill(pid, 0), 0) << "the hanging probe is still there";
}

TEST_F(SandboxProbeProcess, AProbeNeverAskedIsKilledAndReaped) {
  auto pid_file = folder_ / "pid";
  pid_t pid = 0;
  {
    // The pid is written under another name and then moved, so the file is complete as soon as it
    // exists. The loop below checks for nothing more than that.
    auto left = SandboxProbe::start(
        {stand_in("slow", "echo $$ > " + pid_file.string() + ".new; mv " + pid_file.string() +
                              ".new " + pid_file.string() + "; exec sleep 60"),
         "", ""});
    // Waits at most 500 times 10 ms, about 5 s. The pid is read inside this block because leaving
    // it destroys the probe.
    for (int i = 0; i < 500 && !std::filesystem::exists(pid_file); ++i) ::usleep(10000);
    std::ifstream(pid_file) >> pid;
  }
  ASSERT_GT(pid, 0);
  EXPECT_NE(::kill(pid, 0), 0) << "the probe outlives its owner";
}

// The real bubblewrap, as the tests run (as root, or with unprivileged user namespaces).
TEST_F(SandboxProbeProcess, RealBubblewrapStartsAndARuntimeFolderUnderVarTmpDoesNot) {
  auto real = SandboxProbe::start({SANDBOX_BWRAP, SANDBOX_DBUS_PROXY, folder_ / "run"}).answer();
  EXPECT_EQ(unconfined_reason(real), std::nullopt) << real.error_output;

  // Making this folder creates /var/tmp as a real directory, so the link that has to go there
  // later fails.
  auto under_var_tmp =
      SandboxProbe::start({SANDBOX_BWRAP, SANDBOX_DBUS_PROXY, "/var/tmp/tidewell-run"}).answer();
  EXPECT_EQ(under_var_tmp.ending, Ending::Exited);
  EXPECT_NE(under_var_tmp.status, 0);
  EXPECT_NE(under_var_tmp.error_output.find("/var/tmp"), std::string::npos)
      << under_var_tmp.error_output;

  // The proxy's failure counts as well as bubblewrap's own. The test asks that there is a reason,
  // not which one.
  auto proxy_fails =
      SandboxProbe::start({SANDBOX_BWRAP, stand_in("proxy", "exit 1"), folder_ / "run"}).answer();
  EXPECT_NE(unconfined_reason(proxy_fails), std::nullopt);
}

}  // namespace
}  // namespace tidewell::shell
