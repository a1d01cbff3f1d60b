// The activation token's road from a second launch to the running instance, without a window: the
// token a launch was given, the file's place, and what the instance takes from what it finds
// there (the tests run as root; another user's file is made with chown).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "shell/activation_token.h"

namespace tidewell::shell {
namespace {

using namespace std::string_literals;

GetEnv env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> const char* {
    auto it = values.find(name);
    return it == values.end() ? nullptr : it->second.c_str();
  };
}

TEST(ActivationToken, WhatCountsAsAToken) {
  EXPECT_TRUE(is_valid_activation_token("mutter-123_TIME456"));
  EXPECT_TRUE(is_valid_activation_token(" ~"));
  EXPECT_TRUE(is_valid_activation_token(std::string(MAX_ACTIVATION_TOKEN_BYTES, 'a')));
  EXPECT_FALSE(is_valid_activation_token(""));
  EXPECT_FALSE(is_valid_activation_token(std::string(MAX_ACTIVATION_TOKEN_BYTES + 1, 'a')));
  EXPECT_FALSE(is_valid_activation_token("a\nb"));
  EXPECT_FALSE(is_valid_activation_token("a\x7f"));
  EXPECT_FALSE(is_valid_activation_token("caf\xc3\xa9"));
  EXPECT_FALSE(is_valid_activation_token("a\0b"s));
}

TEST(ActivationToken, TheLaunchsTokenPrefersXdgActivation) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> token;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{"XDG_ACTIVATION_TOKEN", "w1"}}, "w1"},
      {{{"DESKTOP_STARTUP_ID", "x1_TIME5"}}, "x1_TIME5"},
      {{{"XDG_ACTIVATION_TOKEN", "w1"}, {"DESKTOP_STARTUP_ID", "x1"}}, "w1"},
      {{{"XDG_ACTIVATION_TOKEN", ""}, {"DESKTOP_STARTUP_ID", "x1"}}, "x1"},
      {{{"XDG_ACTIVATION_TOKEN", "bad\ttoken"}, {"DESKTOP_STARTUP_ID", "x1"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(launch_activation_token(env_of(c.env)), c.token);
}

TEST(ActivationToken, TheFileLivesInTheRuntimeFolderUnderTheIdentifier) {
  std::string folder = (std::filesystem::temp_directory_path() / "tidewell-run-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(folder.data()));
  EXPECT_EQ(activation_token_path("com.tidewell.desktop", env_of({{"XDG_RUNTIME_DIR", folder}})),
            folder + "/com.tidewell.desktop.activation-token");
  EXPECT_EQ(activation_token_path("a", env_of({{"XDG_RUNTIME_DIR", folder + "/"}})),
            folder + "/a.activation-token");
  // No private runtime folder, no token: /tmp is shared with every other user.
  EXPECT_FALSE(activation_token_path("a", env_of({})));
  EXPECT_FALSE(activation_token_path("a", env_of({{"XDG_RUNTIME_DIR", ""}})));
  EXPECT_FALSE(activation_token_path("a", env_of({{"XDG_RUNTIME_DIR", "run/u"}})));
  EXPECT_FALSE(activation_token_path("a", env_of({{"XDG_RUNTIME_DIR", folder + "/missing"}})));
  for (const char* identifier : {"", "../x", "a/b", ".hidden"}) {
    EXPECT_FALSE(activation_token_path(identifier, env_of({{"XDG_RUNTIME_DIR", folder}})))
        << identifier;
  }
  ::chmod(folder.c_str(), 0777);
  EXPECT_FALSE(activation_token_path("a", env_of({{"XDG_RUNTIME_DIR", folder}})))
      << "a folder open to others";
  std::filesystem::remove_all(folder);
}

class TokenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "tidewell-token-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(templ.data()));
    dir = templ;
    path = (dir / "app.activation-token").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  void write(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }

  std::filesystem::path dir;
  std::string path;
};

TEST_F(TokenFileTest, WhatTheInstanceTakes) {
  const std::string max(MAX_ACTIVATION_TOKEN_BYTES, 'k');
  struct Case {
    const char* name;
    std::function<void()> make;
    std::optional<std::string> token;
    bool removed;  // nothing is left at the path afterwards
  };
  const std::vector<Case> cases = {
      {"none", [] {}, std::nullopt, true},
      {"a token", [&] { write(path, "tok_TIME1"); }, "tok_TIME1", true},
      {"the longest token", [&] { write(path, max); }, max, true},
      {"too large", [&] { write(path, max + "k"); }, std::nullopt, true},
      {"empty", [&] { write(path, ""); }, std::nullopt, true},
      {"a line break", [&] { write(path, "tok\n"); }, std::nullopt, true},
      {"a control character", [&] { write(path, "t\x01k"); }, std::nullopt, true},
      {"not ASCII", [&] { write(path, "t\xc3\xa9"); }, std::nullopt, true},
      {"a symlink to a token",
       [&] {
         write(dir / "elsewhere", "tok");
         std::filesystem::create_symlink(dir / "elsewhere", path);
       },
       std::nullopt, true},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, std::nullopt, true},
      {"a folder", [&] { std::filesystem::create_directory(path); }, std::nullopt, false},
      {"another user's token",
       [&] {
         write(path, "theirs");
         ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
       },
       std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    EXPECT_EQ(take_activation_token(path), c.token);
    std::error_code ec;
    EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(path)), c.removed);
    // Never twice.
    if (c.removed) {
      EXPECT_FALSE(take_activation_token(path));
    }
    std::filesystem::remove_all(path, ec);
  }
  // A symlink's target is neither read nor removed.
  EXPECT_TRUE(std::filesystem::exists(dir / "elsewhere"));
}

TEST_F(TokenFileTest, TheLaunchWritesItForItsUserAloneAndNeverThroughASymlink) {
  write(dir / "target", "keep");
  std::filesystem::create_symlink(dir / "target", path);
  ASSERT_TRUE(write_activation_token(path, "tok_TIME2"));
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream target(dir / "target");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "keep");
  EXPECT_EQ(take_activation_token(path), "tok_TIME2");

  EXPECT_FALSE(write_activation_token(path, "bad\ntoken"));
  EXPECT_FALSE(std::filesystem::exists(path));
  // Only the file itself is left behind: no temporary beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST_F(TokenFileTest, AnOfferedTokenStaysOnlyWhenTheHandOffWentThrough) {
  const auto env = env_of({{"XDG_RUNTIME_DIR", dir.string()}, {"XDG_ACTIVATION_TOKEN", "w9"}});
  const std::string file = *activation_token_path("app", env);
  {
    OfferedActivationToken offered("app", env);
    EXPECT_TRUE(std::filesystem::exists(file));
  }
  EXPECT_FALSE(std::filesystem::exists(file)) << "a launch that did not hand off left its token";
  {
    OfferedActivationToken offered("app", env);
    offered.keep();
  }
  EXPECT_EQ(take_activation_token(file), "w9");
  {
    // A launch without a token writes nothing.
    OfferedActivationToken offered("app", env_of({{"XDG_RUNTIME_DIR", dir.string()}}));
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

// The instance's side of a hand-off: the message's own token when it carries one (and the copy the
// same launch left for older instances goes, while another launch's copy stays), else the file an
// older launch left.
TEST_F(TokenFileTest, TheHandOffsOwnTokenComesFirst) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  const std::string file = *activation_token_path("app", process_env);
  struct Case {
    const char* what;
    std::optional<std::string> in_file;
    std::optional<std::string> carried;
    std::string taken;
    bool file_stays;
  };
  const std::vector<Case> cases = {
      {"its own copy", "t1", "t1", "t1", false},
      {"another launch's copy", "t2", "t1", "t1", true},
      {"a launch without a token", "t2", "", "", true},
      {"no copy", std::nullopt, "t1", "t1", false},
      {"an older launch", "t2", std::nullopt, "t2", false},
      {"an older launch without a token", std::nullopt, std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file);
    if (c.in_file) {
      ASSERT_TRUE(write_activation_token(file, *c.in_file));
    }
    EXPECT_EQ(take_handed_activation_token("app", c.carried), c.taken) << c.what;
    EXPECT_EQ(std::filesystem::exists(file), c.file_stays) << c.what;
  }
  saved ? ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace tidewell::shell
