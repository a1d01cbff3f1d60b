// The real application updates itself. An installed application folder runs a build whose
// configuration points at a loopback release server; the release is a second build packed by
// tools/publish-update. Runs in its own mount and network namespaces (see CMakeLists.txt): a
// private /tmp, the test CA added to a private copy of the system CA bundle, fixed ports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support.h"

extern char** environ;

namespace tidewell::updates {
namespace {

using namespace test_support;
using namespace std::chrono_literals;

constexpr int UPDATE_PORT = 8443;  // as the test builds' configuration records say

// Started by `unshare`, which left its parent (ctest) in the namespace everyone else shares.
bool in_private_mount_namespace() {
  struct stat own {
  }, parent{};
  const auto parents = "/proc/" + std::to_string(::getppid()) + "/ns/mnt";
  return ::stat("/proc/self/ns/mnt", &own) == 0 && ::stat(parents.c_str(), &parent) == 0 &&
         own.st_ino != parent.st_ino;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

bool must(const std::string& command) {
  const bool ok = run(command);
  if (!ok) ADD_FAILURE() << "failed: " << command;
  return ok;
}

// The application, started from its installed link and ended with SIGTERM like a desktop does.
class RunningApp {
 public:
  explicit RunningApp(const fs::path& program) {
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~RunningApp() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

  // The exit status after SIGTERM, or -1 when it does not end in time.
  int quit(std::chrono::seconds timeout = 120s) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    const bool ended =
        wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_private_mount_namespace())
      GTEST_SKIP() << "run through ctest: needs its own namespaces";
    std::string pattern = (fs::path(TIDEWELL_E2E_DIR) / "run-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    work = pattern;
    www = work / "www";
    log = work / "requests.log";

    // A private /tmp that still reaches the X server; Xvfb's Xauthority lives under the old one.
    const auto tmp = work / "tmp";
    fs::create_directories(tmp);
    fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
    if (fs::exists("/tmp/.X11-unix")) {
      fs::create_directories(tmp / ".X11-unix");
      ASSERT_TRUE(must("mount --bind /tmp/.X11-unix " + quote(tmp / ".X11-unix")));
    }
    if (const char* xauthority = std::getenv("XAUTHORITY")) {
      fs::copy_file(xauthority, work / "Xauthority");
      ::setenv("XAUTHORITY", (work / "Xauthority").c_str(), 1);
    }
    // The old /tmp stays reachable through a descriptor while the build and source trees, when
    // they live there, are bound back into the new one.
    const int old_tmp = ::open("/tmp", O_PATH | O_DIRECTORY);
    ASSERT_GE(old_tmp, 0);
    ASSERT_TRUE(must("mount --rbind " + quote(tmp) + " /tmp"));
    for (const fs::path keep : {fs::path(TIDEWELL_BUILD_DIR), fs::path(TIDEWELL_PUBLISH_UPDATE)}) {
      const auto relative = keep.lexically_relative("/tmp");
      if (relative.empty() || *relative.begin() == "..") continue;
      const auto top = *relative.begin();
      if (fs::exists(fs::path("/tmp") / top)) continue;
      fs::create_directory(fs::path("/tmp") / top);
      ASSERT_TRUE(must("mount --no-canonicalize --bind " +
                       quote(fs::path("/proc/self/fd") / std::to_string(old_tmp) / top) + " " +
                       quote(fs::path("/tmp") / top)));
    }
    ::close(old_tmp);
    ASSERT_TRUE(must("ip link set lo up"));

    fs::create_directories(work / "ca");
    ca = make_test_ca(work / "ca");
    ASSERT_TRUE(must("cat /etc/ssl/certs/ca-certificates.crt " + quote(ca.ca_pem) + " > " +
                     quote(work / "ca-bundle.crt")));
    ASSERT_TRUE(must("mount --bind " + quote(work / "ca-bundle.crt") +
                     " /etc/ssl/certs/ca-certificates.crt"));

    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      fs::create_directories(work / name);
      ::setenv(name, (work / name).c_str(), 1);
    }
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(must("dbus-daemon --session --fork --print-address=1 --print-pid=1 > " +
                     quote(work / "dbus")));
    const auto dbus = read_text(work / "dbus");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", dbus.substr(0, dbus.find('\n')).c_str(), 1);
    dbus_pid = std::atoi(dbus.substr(dbus.find('\n') + 1).c_str());

    // The installed application (this build's layout, with the old test build as its program)
    // and the release made from the new one.
    for (const auto& [prefix, program] :
         {std::pair{work / "installed", TIDEWELL_E2E_OLD}, {work / "release", TIDEWELL_E2E_NEW}}) {
      ASSERT_TRUE(must("cmake --install " + quote(TIDEWELL_BUILD_DIR) + " --prefix " +
                       quote(prefix) + " > /dev/null"));
      fs::copy_file(program, prefix / "lib/tidewell/tidewell-app",
                    fs::copy_options::overwrite_existing);
    }
    fs::create_directories(www / "desktop");
    ASSERT_TRUE(must(std::string("TIDEWELL_UPDATE_VERIFY=") + TIDEWELL_UPDATE_VERIFY + " " +
                     quote(TIDEWELL_PUBLISH_UPDATE) + " pack " + quote(work / "release") +
                     " 0.2.0 https://127.0.0.1:8443/desktop/tidewell-0.2.0.tar.gz " +
                     quote(fs::path(TIDEWELL_E2E_DIR) / "test.sec") + " " + quote(www / "desktop") +
                     " > /dev/null"));
    server = std::make_unique<TestServer>(ca, www, log, UPDATE_PORT);
  }

  void TearDown() override {
    server.reset();
    if (dbus_pid > 0) ::kill(dbus_pid, SIGTERM);
    if (work.empty()) return;
    // The X server's socket folder is mounted inside the work folder: only once it is unmounted
    // may the work folder go.
    const auto x11 = work / "tmp/.X11-unix";
    run("umount --recursive --lazy /tmp; umount --lazy " + quote(x11) + " 2>/dev/null");
    if (!run("mountpoint -q " + quote(x11))) fs::remove_all(work);
  }

  bool logged(const std::string& line) {
    return fs::exists(log) && read_text(log).find(line) != std::string::npos;
  }

  fs::path app_folder() const { return work / "installed/lib/tidewell"; }

  fs::path work;
  fs::path www;
  fs::path log;
  TestCa ca;
  std::unique_ptr<TestServer> server;
  int dbus_pid = -1;
};

TEST_F(EndToEnd, QuitInstallsTheDownloadedReleaseAndTheNextStartRunsIt) {
  const auto installed = read_bytes(app_folder() / "tidewell-app");
  const auto released = read_bytes(TIDEWELL_E2E_NEW);
  const auto program = work / "installed/bin/tidewell";
  const auto manifest = www / "desktop/latest.json";

  // Quitting while the first download is still running installs nothing.
  fs::rename(manifest, work / "latest.json");
  write_text(manifest, R"({"version": "0.2.0", "url": "https://127.0.0.1:8443/stall",
                           "signature": "c2lnbmF0dXJl"})");
  {
    RunningApp app(program);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(wait_until([&] { return logged("/stall\t"); }, 120s));
    EXPECT_EQ(app.quit(), 0);
  }
  EXPECT_EQ(read_bytes(app_folder() / "tidewell-app"), installed);

  // Start, download, quit: the release is installed.
  fs::rename(work / "latest.json", manifest);
  {
    RunningApp app(program);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(wait_until(
        [&] { return logged("/desktop/tidewell-0.2.0.tar.gz\tapplication/octet-stream\t"); },
        120s));
    // The app says nothing when the download is in memory; a loopback transfer and a check of a
    // few megabytes take far less than this.
    std::this_thread::sleep_for(10s);
    EXPECT_EQ(app.quit(), 0);
  }
  EXPECT_EQ(read_bytes(app_folder() / "tidewell-app"), released);
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(app_folder().parent_path())) {
    beside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"tidewell"});
  EXPECT_TRUE(fs::exists(app_folder() / ".tidewell-app"));
  EXPECT_TRUE(fs::exists(app_folder() / "tidewell-update-helper"));

  // The next start runs the new version: its requests say so.
  {
    RunningApp app(program);
    ASSERT_TRUE(app.started());
    EXPECT_TRUE(wait_until(
        [&] { return logged("/desktop/latest.json\tapplication/json\tTidewell/0.2.0\n"); }, 120s));
    EXPECT_EQ(app.quit(), 0);
  }
}

}  // namespace
}  // namespace tidewell::updates
