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

#include <condition_variable>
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

TEST(SingleInstanceLockPath, InTheRuntimeFolderElseBesideTheSocket) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(single_instance_lock_path("/tmp/com_tidewell_desktop_si.sock"),
            "/run/user/1000/com_tidewell_desktop_si.lock");
  ::setenv("XDG_RUNTIME_DIR", "relative", 1);  // invalid, as if unset
  EXPECT_EQ(single_instance_lock_path("/tmp/a_si.sock"), "/tmp/a_si.lock");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(single_instance_lock_path("/tmp/a_si.sock"), "/tmp/a_si.lock");
  if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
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
               {"/opt/tidewell/tidewell", "tidewell-desktop://callback?code=x"}}},
      {"\0\0"s, Handoff{"", {""}}},
      {"/w\0\0a\0\0b"s, Handoff{"/w", {"a", "", "b"}}},
      {"/w\0\0\0"s, Handoff{"/w", {"", ""}}},
      // No separator: an empty folder and one empty argument.
      {"", Handoff{"", {""}}},
      {"just text", Handoff{"", {""}}},
      {"a\0b"s, Handoff{"", {""}}},
      {"/\xc3\xa9\0\0\xe2\x82\xac"s, Handoff{"/\xc3\xa9", {"\xe2\x82\xac"}}},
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
    ::unlink(single_instance_lock_path(path).c_str());
  }

  // Runs python3 as the unprivileged user "nobody".
  static testing::ProcessResult as_other_user(const std::string& script, const std::string& arg,
                                              std::chrono::milliseconds timeout = 20s) {
    return testing::run_process({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                 "--clear-groups", "/usr/bin/python3", "-c", script, arg},
                                {}, timeout);
  }

  std::string path =
      single_instance_socket_path("tidewell.shell.test-" + std::to_string(::getpid()) + "-" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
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
  EXPECT_EQ(received.handoffs[0], (Handoff{"/w", {"prog", "arg"}}));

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
  auto claim = claim_single_instance(path, encode_handoff("/w", std::vector<std::string>{name}));
  switch (claim.outcome) {
    case SingleInstanceClaim::Outcome::Listening:
      claim.listener->start([&](const Handoff& h) { say("received " + h.arguments[0]); });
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
// round's instance left behind when it was killed: one listens, the other hands off to it, and a
// later hand-off reaches it too.
TEST_F(ClaimTest, TwoStartsAtTheSameMomentLeaveOneInstance) {
  constexpr int ROUNDS = 100;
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
    EXPECT_TRUE(decided) << "round " << round;
    EXPECT_EQ(reports.count("listening"), 1u) << "round " << round;
    EXPECT_EQ(reports.count("handed off"), 1u) << "round " << round;
    if (reports.count("listening") == 1) {
      EXPECT_EQ(
          claim_single_instance(path, encode_handoff("/w", std::vector<std::string>{"c"})).outcome,
          SingleInstanceClaim::Outcome::HandedOff)
          << "round " << round;
      EXPECT_TRUE(reports.wait_for([](const auto& lines) {
        return std::ranges::count(lines, "received c") == 1 &&
               std::ranges::count(lines, "received a") + std::ranges::count(lines, "received b") ==
                   1;
      })) << "round "
          << round;
    }
    for (pid_t pid : {a, b}) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(report[0]);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace tidewell::shell
