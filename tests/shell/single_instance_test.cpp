// The single-instance guard without a window: its socket path and message, and the
// connect-or-listen decision against real sockets, including peers of another user (the tests run
// as root; setpriv gives an unprivileged second user).
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "process.h"
#include "shell/single_instance.h"

namespace tidewell::shell {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

TEST(SingleInstanceSocketPath, DotsAndDashesBecomeUnderscores) {
  EXPECT_EQ(single_instance_socket_path("com.tidewell.desktop"),
            "/tmp/com_tidewell_desktop_si.sock");
  EXPECT_EQ(single_instance_socket_path("a-b.c_d"), "/tmp/a_b_c_d_si.sock");
}

// Sets an environment variable (unsets it for null) for the life of this object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// A fresh folder under /tmp with `mode` and `owner`, removed with everything in it.
struct TempFolder {
  explicit TempFolder(mode_t mode = 0700, uid_t owner = ::geteuid()) {
    char pattern[] = "/tmp/tidewell-si-test-XXXXXX";
    path = ::mkdtemp(pattern);
    ::chmod(path.c_str(), mode);
    if (owner != ::geteuid()) {
      EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    }
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::string path;
};

// What $XDG_RUNTIME_DIR may be on a real system, and whether it serves for the lock. A folder of
// another user, or one that others may enter, is no place for it.
struct RuntimeFolderCase {
  const char* what;
  std::function<std::optional<std::string>(const TempFolder&, const TempFolder&)> value;
  bool usable;
};

const std::vector<RuntimeFolderCase>& runtime_folder_cases() {
  using Value = std::optional<std::string>;
  static const std::vector<RuntimeFolderCase> cases = {
      {"a private folder of the user", [](auto& own, auto&) -> Value { return own.path; }, true},
      {"unset", [](auto&, auto&) -> Value { return std::nullopt; }, false},
      {"relative", [](auto&, auto&) -> Value { return "run/user"; }, false},
      {"missing", [](auto& own, auto&) -> Value { return own.path + "/gone"; }, false},
      {"not a folder",
       [](auto& own, auto&) -> Value {
         std::ofstream(own.path + "/file") << "x";
         return own.path + "/file";
       },
       false},
      {"a link to the user's folder",
       [](auto& own, auto&) -> Value {
         std::filesystem::create_directory_symlink(own.path, own.path + "/link");
         return own.path + "/link";
       },
       false},
      {"another user's", [](auto&, auto& other) -> Value { return other.path; }, false},
      {"open to others",
       [](auto& own, auto&) -> Value {
         ::mkdir((own.path + "/open").c_str(), 0700);
         ::chmod((own.path + "/open").c_str(), 0777);
         return own.path + "/open";
       },
       false},
  };
  return cases;
}

// The lock's place: a usable runtime folder, else a private folder in /tmp named for the user,
// else one in the cache folder when another user holds that name in /tmp.
TEST(SingleInstanceLockPath, ThePrivateRuntimeFolderElseAFolderOfTheUsersOwn) {
  const std::string socket =
      "/tmp/tidewell_lock_path_test_" + std::to_string(::getpid()) + "_si.sock";
  const std::string stem = std::filesystem::path(socket).stem().string();
  const std::string in_tmp = "/tmp/" + stem + "-" + std::to_string(::geteuid());
  TempFolder cache;
  ScopedEnv cache_home("XDG_CACHE_HOME", cache.path.c_str());
  for (const auto& c : runtime_folder_cases()) {
    TempFolder own, other(0700, 65534);
    const auto value = c.value(own, other);
    ScopedEnv runtime("XDG_RUNTIME_DIR", value ? value->c_str() : nullptr);
    EXPECT_EQ(single_instance_lock_path(socket),
              (c.usable ? *value : in_tmp) + "/" + stem + ".lock")
        << c.what;
    struct stat st {};
    if (!c.usable) {
      ASSERT_EQ(::lstat(in_tmp.c_str(), &st), 0) << c.what;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.what;
      EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
    }
  }

  // Another user's folder of that name in /tmp, or a link there, is passed over.
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  for (bool link : {false, true}) {
    std::filesystem::remove_all(in_tmp);
    if (link) {
      std::filesystem::create_directory_symlink(cache.path, in_tmp);
    } else {
      ASSERT_EQ(::mkdir(in_tmp.c_str(), 0700), 0);
      ASSERT_EQ(::chown(in_tmp.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(single_instance_lock_path(socket), cache.path + "/" + stem + "/" + stem + ".lock")
        << (link ? "a link" : "another user's folder");
  }
  std::filesystem::remove_all(in_tmp);
}

TEST(HandoffMessage, Encoding) {
  struct Case {
    std::string folder;
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/home/ann",
       {"/usr/bin/tidewell", "tidewell-desktop://open"},
       "/home/ann\0\0/usr/bin/tidewell\0tidewell-desktop://open"s},
      {"", {}, "\0\0"s},
      {"", {"prog"}, "\0\0prog"s},
      {"/d\xff", {"p", "a\xc3", ""}, "/d\xEF\xBF\xBD\0\0p\0a\xEF\xBF\xBD\0"s},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_handoff(c.folder, c.arguments), c.message);

  // The token's field comes last; an invalid token goes as none.
  const std::vector<std::pair<std::string, std::string>> tokens = {
      {"w1_TIME2", "/h\0\0p\0a\0\x01tidewell-activation-token:w1_TIME2"s},
      {"", "/h\0\0p\0a\0\x01tidewell-activation-token:"s},
      {"bad\ttoken", "/h\0\0p\0a\0\x01tidewell-activation-token:"s},
  };
  for (const auto& [token, message] : tokens) {
    EXPECT_EQ(encode_handoff("/h", std::vector<std::string>{"p", "a"}, token), message) << token;
  }
}

TEST(HandoffMessage, Decoding) {
  struct Case {
    std::string message;
    std::optional<Handoff> handoff;
  };
  const std::vector<Case> cases = {
      // As every build of ours writes it.
      {"/home/ann/Downloads\0\0/opt/tidewell/tidewell\0tidewell-desktop://callback?code=x"s,
       Handoff{"/home/ann/Downloads",
               {"/opt/tidewell/tidewell", "tidewell-desktop://callback?code=x"},
               std::nullopt}},
      {"\0\0"s, Handoff{"", {""}, std::nullopt}},
      {"/w\0\0a\0\0b"s, Handoff{"/w", {"a", "", "b"}, std::nullopt}},
      {"/w\0\0\0"s, Handoff{"/w", {"", ""}, std::nullopt}},
      // No separator: an empty folder and one empty argument.
      {"", Handoff{"", {""}, std::nullopt}},
      {"just text", Handoff{"", {""}, std::nullopt}},
      {"a\0b"s, Handoff{"", {""}, std::nullopt}},
      {"/\xc3\xa9\0\0\xe2\x82\xac"s, Handoff{"/\xc3\xa9", {"\xe2\x82\xac"}, std::nullopt}},
      // The token's field, last and after the program path, is taken out of the arguments.
      {"/w\0\0p\0a\0\x01tidewell-activation-token:T1"s, Handoff{"/w", {"p", "a"}, "T1"}},
      {"/w\0\0p\0\x01tidewell-activation-token:"s, Handoff{"/w", {"p"}, ""}},
      {"/w\0\0p\0\x01tidewell-activation-token:a\tb"s, Handoff{"/w", {"p"}, ""}},
      {"/w\0\0\x01tidewell-activation-token:T"s,
       Handoff{"/w", {"\x01tidewell-activation-token:T"}, std::nullopt}},
      {"/w\0\0p\0\x01tidewell-activation-token:T\0x"s,
       Handoff{"/w", {"p", "\x01tidewell-activation-token:T", "x"}, std::nullopt}},
      // Not UTF-8: nothing.
      {"/w\0\0\xff"s, std::nullopt},
      {"\xc3\0\0p"s, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_handoff(c.message), c.handoff) << ::testing::PrintToString(c.message);
  }
}

// Hand-offs a listener received, in order.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Handoff> handoffs;

  void add(const Handoff& handoff) {
    std::lock_guard lock(mutex);
    handoffs.push_back(handoff);
    changed.notify_all();
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 15s, [&] { return handoffs.size() >= count; });
  }
};

class ClaimTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unlink(path.c_str());
    if (auto lock = single_instance_lock_path(path)) {
      ::unlink(lock->c_str());
      // The folder made for it in /tmp; a runtime folder stays.
      const auto folder = std::filesystem::path(*lock).parent_path();
      if (folder.parent_path() == "/tmp") ::rmdir(folder.c_str());
    }
  }

  // Runs python3 as the unprivileged user "nobody".
  static testing::ProcessResult as_other_user(const std::string& script, const std::string& arg,
                                              std::chrono::milliseconds timeout = 20s) {
    return testing::run_process({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                 "--clear-groups", "/usr/bin/python3", "-c", script, arg},
                                {}, timeout);
  }

  std::string identifier = "tidewell.shell.test-" + std::to_string(::getpid()) + "-" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::string path = single_instance_socket_path(identifier);
  std::string message = encode_handoff("/w", std::vector<std::string>{"prog", "arg"});
};

TEST_F(ClaimTest, FirstListensOnAPrivateSocketAndSecondHandsOff) {
  auto first = claim_single_instance(path, message);
  ASSERT_EQ(first.outcome, SingleInstanceClaim::Outcome::Listening);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Received received;
  first.listener->start([&](const Handoff& h) { received.add(h); });
  EXPECT_EQ(claim_single_instance(path, message).outcome, SingleInstanceClaim::Outcome::HandedOff);
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.handoffs[0], (Handoff{"/w", {"prog", "arg"}, std::nullopt}));

  first.listener.reset();
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the socket file outlives its listener";
}

TEST_F(ClaimTest, MessageOverTheCapIsDroppedAndTheListenerGoesOn) {
  auto first = claim_single_instance(path, message);
  ASSERT_TRUE(first.listener);
  Received received;
  first.listener->start([&](const Handoff& h) { received.add(h); });
  std::string huge = "\0\0"s + std::string(MAX_HANDOFF_BYTES, 'a');
  claim_single_instance(path, huge);  // whether the sender learns that it was cut off varies
  EXPECT_EQ(claim_single_instance(path, message).outcome, SingleInstanceClaim::Outcome::HandedOff);
  ASSERT_TRUE(received.wait_for(1));
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(received.handoffs.size(), 1u);
  EXPECT_EQ(received.handoffs[0].arguments, (std::vector<std::string>{"prog", "arg"}));
}

TEST_F(ClaimTest, FileThatIsNotOurSocketIsLeftAlone) {
  { std::ofstream(path) << "keep me"; }
  EXPECT_EQ(claim_single_instance(path, message).outcome,
            SingleInstanceClaim::Outcome::Unprotected);
  std::ifstream in(path);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep me");

  // A socket of another user that nothing accepts on: refused, yet not removed.
  ::unlink(path.c_str());
  auto left = as_other_user(
      "import socket, sys\ns = socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])\n", path);
  ASSERT_EQ(left.exit_status, 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(claim_single_instance(path, message).outcome,
            SingleInstanceClaim::Outcome::Unprotected);
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}

TEST_F(ClaimTest, ListenerOfAnotherUserIsNeverSentAnything) {
  // Another user's listener: exits 0 when its one connection brought no byte, 1 when it did, 2
  // when none came.
  const char* listener =
      "import socket, sys\n"
      "s = socket.socket(socket.AF_UNIX)\n"
      "s.bind(sys.argv[1])\n"
      "s.listen(1)\n"
      "s.settimeout(15)\n"
      "try:\n"
      "    c, _ = s.accept()\n"
      "except OSError:\n"
      "    sys.exit(2)\n"
      "c.settimeout(5)\n"
      "data = b''\n"
      "try:\n"
      "    while (chunk := c.recv(4096)):\n"
      "        data += chunk\n"
      "except OSError:\n"
      "    pass\n"
      "sys.exit(1 if data else 0)\n";
  testing::ProcessResult other;
  std::jthread run([&] { other = as_other_user(listener, path); });
  for (int i = 0; i < 500 && ::access(path.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(::access(path.c_str(), F_OK), 0);
  std::this_thread::sleep_for(100ms);  // bound; let it reach listen()
  EXPECT_EQ(claim_single_instance(path, message).outcome,
            SingleInstanceClaim::Outcome::Unprotected);
  run.join();
  EXPECT_EQ(other.exit_status, 0);
}

TEST_F(ClaimTest, ConnectionOfAnotherUserIsDropped) {
  auto first = claim_single_instance(path, message);
  ASSERT_TRUE(first.listener);
  Received received;
  first.listener->start([&](const Handoff& h) { received.add(h); });
  // The socket's mode already keeps other users out; open it to reach the peer check behind it.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  auto other = as_other_user(
      "import socket, sys\n"
      "s = socket.socket(socket.AF_UNIX)\n"
      "s.connect(sys.argv[1])\n"
      "try:\n"
      "    s.sendall(b'/x\\0\\0prog\\0tidewell-desktop://callback?code=secret')\n"
      "except OSError:\n"
      "    pass  # the listener may drop us before we have written\n",
      path);
  ASSERT_EQ(other.exit_status, 0);
  EXPECT_EQ(claim_single_instance(path, message).outcome, SingleInstanceClaim::Outcome::HandedOff);
  ASSERT_TRUE(received.wait_for(1));
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(received.handoffs.size(), 1u);
  EXPECT_EQ(received.handoffs[0].working_folder, "/w");
}

// A socket bound and listening at `path` that this test drives by hand.
int listen_by_hand(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// An instance that is stuck, or that drops the message, is no answer: the second launch learns it
// within HANDOFF_ANSWER_TIMEOUT rather than reporting a message nobody read.
TEST_F(ClaimTest, InstanceThatDoesNotReadTheMessageIsNoAnswer) {
  struct Case {
    const char* what;
    std::function<void(int listener)> behave;  // on a thread of its own
  };
  const Case cases[] = {
      {"never accepts", [](int) {}},
      {"accepts and never reads",
       [](int listener) {
         int connection = ::accept(listener, nullptr, nullptr);
         pollfd p{connection, 0, 0};
         ::poll(&p, 1, 30000);  // until the sender gives up and closes
         ::close(connection);
       }},
      {"reads a part and drops the connection",
       [](int listener) {
         int connection = ::accept(listener, nullptr, nullptr);
         char byte;
         (void)::read(connection, &byte, 1);
         ::close(connection);
       }},
  };
  for (const auto& c : cases) {
    for (bool claiming : {false, true}) {
      int listener = listen_by_hand(path);
      ASSERT_GE(listener, 0);
      std::thread instance(c.behave, listener);
      if (claiming) {
        EXPECT_EQ(claim_single_instance(path, message).outcome,
                  SingleInstanceClaim::Outcome::NotAnswered)
            << c.what;
      } else {
        EXPECT_EQ(hand_off(path, message), HandOffResult::NotAnswered) << c.what;
      }
      instance.join();
      ::close(listener);
      ::unlink(path.c_str());
    }
  }
}

// Lines written by the processes of one round, read until `done` holds or time runs out.
struct Reports {
  int fd;
  std::string buffer;
  std::vector<std::string> lines;

  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done(lines)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return false;
      char chunk[512];
      ssize_t n = ::read(fd, chunk, sizeof(chunk));
      if (n <= 0) return false;
      buffer.append(chunk, std::size_t(n));
      for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
        lines.push_back(buffer.substr(0, end));
        buffer.erase(0, end + 1);
      }
    }
    return true;
  }
  std::size_t count(std::string_view line) const { return std::ranges::count(lines, line); }
};

// A start in a process of its own: it waits until the parent closes its end of `release`, claims
// the path and reports the outcome on `report`, then, when listening, each hand-off it receives,
// until it is killed.
pid_t start_claimant(const std::string& path, const std::string& name, const int (&release)[2],
                     const int (&report)[2]) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::close(release[1]);
  ::close(report[0]);
  char byte;
  while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
  }
  auto say = [fd = report[1]](std::string line) {
    line += '\n';
    (void)::write(fd, line.data(), line.size());
  };
  auto claim = claim_single_instance(
      path, encode_handoff("/w", std::vector<std::string>{name}, "token-" + name));
  switch (claim.outcome) {
    case SingleInstanceClaim::Outcome::Listening:
      claim.listener->start([&](const Handoff& h) {
        say("received " + h.arguments[0] + " " + h.activation_token.value_or("(none)"));
      });
      say("listening");
      for (;;) ::pause();
    case SingleInstanceClaim::Outcome::HandedOff:
      say("handed off");
      break;
    default:
      say("neither");
  }
  std::_Exit(0);
}

// Two starts released at the same moment, again and again, each time over the socket the last
// round's instance left behind when it was killed: one listens, the other hands off to it with its
// own token, and a later hand-off reaches it too. So whatever $XDG_RUNTIME_DIR is: where it is
// missing or no private folder, the lock goes to a folder of the user's own (it used to be opened
// there, fail, and leave the two starts unlocked).
TEST_F(ClaimTest, TwoStartsAtTheSameMomentLeaveOneInstance) {
  constexpr int ROUNDS = 40;
  for (const auto& c : runtime_folder_cases()) {
    TempFolder own, other(0700, 65534);
    const auto value = c.value(own, other);
    ScopedEnv runtime("XDG_RUNTIME_DIR", value ? value->c_str() : nullptr);
    for (int round = 0; round < ROUNDS; ++round) {
      int release[2], report[2];
      ASSERT_EQ(::pipe(release), 0);
      ASSERT_EQ(::pipe(report), 0);
      const pid_t a = start_claimant(path, "a", release, report);
      const pid_t b = start_claimant(path, "b", release, report);
      ::close(release[0]);
      ::close(report[1]);
      ::close(release[1]);  // go
      Reports reports{report[0], {}, {}};
      const bool decided = reports.wait_for([](const auto& lines) {
        return std::ranges::count_if(lines, [](const std::string& l) {
                 return l == "listening" || l == "handed off" || l == "neither";
               }) == 2;
      });
      EXPECT_TRUE(decided) << c.what << ", round " << round;
      EXPECT_EQ(reports.count("listening"), 1u) << c.what << ", round " << round;
      EXPECT_EQ(reports.count("handed off"), 1u) << c.what << ", round " << round;
      if (reports.count("listening") == 1) {
        EXPECT_EQ(claim_single_instance(path, encode_handoff("/w", std::vector<std::string>{"c"}))
                      .outcome,
                  SingleInstanceClaim::Outcome::HandedOff)
            << c.what << ", round " << round;
        EXPECT_TRUE(reports.wait_for([](const auto& lines) {
          return std::ranges::count(lines, "received c (none)") == 1 &&
                 std::ranges::count(lines, "received a token-a") +
                         std::ranges::count(lines, "received b token-b") ==
                     1;
        })) << c.what
            << ", round " << round;
      }
      for (pid_t pid : {a, b}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      ::close(report[0]);
      if (HasFailure()) return;
    }
  }
}

// A start that stops while it holds the lock (SIGSTOP, a debugger) holds up the starts behind it
// for START_LOCK_TIMEOUT, not for ever: they say so and fail.
TEST_F(ClaimTest, AStartStoppedWithTheLockHoldsTheNextOnesUpForABoundedTime) {
  const auto lock_path = single_instance_lock_path(path);
  ASSERT_TRUE(lock_path);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(lock_path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) std::_Exit(1);
    ::raise(SIGSTOP);
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
  ASSERT_TRUE(WIFSTOPPED(status));

  // What start_single_instance says goes to standard error, caught here.
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  const int saved_stderr = ::dup(2);
  ::dup2(err[1], 2);
  ::close(err[1]);
  const auto started = std::chrono::steady_clock::now();
  auto start = start_single_instance(identifier, std::vector<std::string>{"prog"}, "",
                                     [](const AppHandle&, const Handoff&) {});
  const auto waited = std::chrono::steady_clock::now() - started;
  ::dup2(saved_stderr, 2);
  ::close(saved_stderr);
  std::string said(512, '\0');
  said.resize(std::size_t(std::max<ssize_t>(0, ::read(err[0], said.data(), said.size()))));
  ::close(err[0]);

  EXPECT_EQ(start.exit_status, HANDOFF_NOT_ANSWERED_STATUS);
  EXPECT_FALSE(start.guard);
  EXPECT_GE(waited, START_LOCK_TIMEOUT);
  EXPECT_NE(said.find("has not finished starting"), std::string::npos) << said;
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "it listened anyway";

  // Once the holder is gone, so is the lock.
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  auto claim = claim_single_instance(path, message);
  EXPECT_EQ(claim.outcome, SingleInstanceClaim::Outcome::Listening);
}

// Launches released at the same moment against a running instance, each with its own token in its
// environment: every hand-off arrives with its own token, whichever order they come in. The copy
// left for an older instance's sake does not outlive its hand-off.
TEST_F(ClaimTest, LaunchesAtTheSameMomentEachBringTheirOwnToken) {
  TempFolder runtime_folder;
  ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_folder.path.c_str());
  auto instance = claim_single_instance(path, message);
  ASSERT_EQ(instance.outcome, SingleInstanceClaim::Outcome::Listening);
  Received received;
  std::vector<std::string> tokens;  // "<name> <token>" of each hand-off, as the instance takes it
  instance.listener->start([&](const Handoff& h) {
    const auto token = take_handed_activation_token(identifier, h.activation_token);
    {
      std::lock_guard lock(received.mutex);
      tokens.push_back(h.arguments.back() + " " + token);
    }
    received.add(h);
  });

  constexpr int ROUNDS = 40;
  constexpr int LAUNCHES = 3;
  std::vector<std::string> expected;
  for (int round = 0; round < ROUNDS; ++round) {
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    std::vector<pid_t> launches;
    for (int i = 0; i < LAUNCHES; ++i) {
      const std::string name = std::to_string(round) + "-" + std::to_string(i);
      expected.push_back(name + " token-" + name);
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(release[1]);
        char byte;
        while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
        }
        const std::string token = "token-" + name;
        const auto env = [&](const char* variable) -> const char* {
          if (std::string_view(variable) == "XDG_ACTIVATION_TOKEN") return token.c_str();
          if (std::string_view(variable) == "DESKTOP_STARTUP_ID") return nullptr;
          return std::getenv(variable);
        };
        const auto result =
            hand_off_launch(identifier, std::vector<std::string>{"prog", name}, env);
        std::_Exit(result == HandOffResult::Sent ? 0 : 1);
      }
      launches.push_back(pid);
    }
    ::close(release[0]);
    ::close(release[1]);  // go
    for (pid_t pid : launches) {
      int status = -1;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
  }
  ASSERT_TRUE(received.wait_for(ROUNDS * LAUNCHES));
  std::ranges::sort(expected);
  {
    std::lock_guard lock(received.mutex);
    std::ranges::sort(tokens);
    EXPECT_EQ(tokens, expected);
  }
  EXPECT_FALSE(std::filesystem::exists(*activation_token_path(identifier, process_env)))
      << "a token's copy outlived its hand-off";
}

}  // namespace
}  // namespace tidewell::shell
