// A folder the user may not change: the install runs again through the privileged command and our
// helper, which verifies the release against its own key. The test thread drops its file-system
// rights (setfsuid) to play the user; the helper, once executed, has root's again, as under pkexec.
#include <gtest/gtest.h>
#include <sys/fsuid.h>

#include <thread>

#include "support.h"
#include "updates/install.h"

namespace tidewell::updates {
namespace {

using namespace test_support;

constexpr uid_t NOBODY = 65534;
constexpr std::string_view IDENTIFIER = "com.tidewell.desktop";  // the test builds' record

void write_app(const fs::path& folder, const std::string& version) {
  fs::create_directories(folder);
  write_text(folder / APP_MARK_FILE, std::string(IDENTIFIER) + "\n");
  write_text(folder / "version", version + "\n");
}

TEST(PrivilegedInstall, RunsTheSameInstallThroughTheHelper) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play an unprivileged user";
  TempDir dir;
  fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  const auto target = dir.path / "apps/tidewell";
  write_app(target, "0.1.0");
  fs::copy_file(TIDEWELL_TEST_HELPER, target / UPDATE_HELPER);

  write_app(dir.path / "source/tidewell", "0.2.0");
  const auto archive_file = dir.path / "release.tar.gz";
  ASSERT_TRUE(
      run("tar -czf " + quote(archive_file) + " -C " + quote(dir.path / "source") + " tidewell"));
  SigningKey key{TIDEWELL_TEST_KEY_DIR "/test.pub", TIDEWELL_TEST_KEY_DIR "/test.sec", ""};
  key.public_key = base64_of_file(key.public_file);
  const auto signature = sign_file(key, archive_file, "version:0.2.0", false);
  const auto archive = read_bytes(archive_file);

  // As the user: refused without a privileged command, and when the prompt is cancelled.
  const auto install_as_user = [&](std::vector<std::string> privileged_command) {
    std::expected<void, Error> result;
    std::thread([&] {
      ::setfsuid(NOBODY);
      InstallOptions options;
      options.privileged_command = std::move(privileged_command);
      result = install_release(target, IDENTIFIER, {archive, "0.2.0", signature}, key.public_key,
                               options);
    }).join();
    return result;
  };
  for (const auto& command : {std::vector<std::string>{}, std::vector<std::string>{"/bin/false"}}) {
    const auto refused = install_as_user(command);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::PermissionDenied) << refused.error().message;
    EXPECT_EQ(read_text(target / "version"), "0.1.0\n");
  }

  // The privileged command runs our helper with the target, the version and the signature.
  const auto installed = install_as_user({"/usr/bin/env"});
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(read_text(target / "version"), "0.2.0\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
            1);

  // The helper, run as root, refuses the archive whose hard link copies a climbing link to the
  // top of the folder.
  fs::copy_file(TIDEWELL_TEST_HELPER, target / UPDATE_HELPER);
  const auto crafted_file = dir.path / "crafted.tar.gz";
  ASSERT_TRUE(run(std::string(TIDEWELL_TEST_PYTHON) + " " + quote(TIDEWELL_MAKE_TAR) + " " +
                  quote(crafted_file) + " " + quote(R"([["file", "tidewell/.tidewell-app",
      "com.tidewell.desktop\n"], ["file", "tidewell/sub/deep/q", "x"],
      ["symlink", "tidewell/sub/deep/q", "../.."], ["hardlink", "tidewell/r", "tidewell/sub/deep/q"]])")));
  const auto crafted = read_bytes(crafted_file);
  const auto crafted_signature = sign_file(key, crafted_file, "version:0.3.0", false);
  std::expected<void, Error> refused;
  std::thread([&] {
    ::setfsuid(NOBODY);
    InstallOptions options;
    options.privileged_command = {"/usr/bin/env"};
    refused = install_release(target, IDENTIFIER, {crafted, "0.3.0", crafted_signature},
                              key.public_key, options);
  }).join();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::PermissionDenied);  // what the helper's status says
  EXPECT_EQ(read_text(target / "version"), "0.2.0\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(target / "r")));
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
            1);
}

}  // namespace
}  // namespace tidewell::updates
