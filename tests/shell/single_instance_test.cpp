// The single-instance guard without a window: its socket path and message, and the
// connect-or-listen decision against real sockets, including peers of another user (the tests run
// as root; setpriv gives an unprivileged second user).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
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
  void TearDown() override { ::unlink(path.c_str()); }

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
  claim_single_instance(path, huge);  // the sender may not learn that it was cut off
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

}  // namespace
}  // namespace tidewell::shell
