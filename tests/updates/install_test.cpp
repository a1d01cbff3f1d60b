// Installing a release into real folders: the unpack rules, the exchange and its fallback, what a
// refused archive leaves behind (nothing), and a process killed at each step of the install.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>

#include "support.h"
#include "updates/install.h"
#include "updates/unpack.h"

namespace tidewell::updates {
namespace {

using namespace test_support;

constexpr std::string_view IDENTIFIER = "com.tidewell.test";

// Every entry below `root`: files with their content, links with their target, folders as "/".
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(fs::symlink_status(root))) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const auto name = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      tree[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[name] = "/";
    } else {
      tree[name] = read_text(it->path());
    }
  }
  return tree;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Writes an application folder: the mark, a program that prints its version, some data and a link.
void write_app(const fs::path& folder, const std::string& version) {
  fs::create_directories(folder / "lib");
  write_text(folder / APP_MARK_FILE, std::string(IDENTIFIER) + "\n");
  write_text(folder / "app", "#!/bin/sh\necho " + version + "\n");
  fs::permissions(folder / "app", fs::perms::owner_all | fs::perms::group_exec |
                                      fs::perms::others_exec | fs::perms::group_read |
                                      fs::perms::others_read);
  write_text(folder / "lib" / "data.txt", "data of " + version + "\n");
  fs::create_symlink("lib/data.txt", folder / "data");
}

// What the application folder's program prints, or "" when it cannot be run.
std::string run_app(const fs::path& folder) {
  const auto out = folder.parent_path().parent_path() / "app-output";
  if (!run(quote(folder / "app") + " > " + quote(out) + " 2>/dev/null")) return "";
  return read_text(out);
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(apps);
    fs::create_directories(outside);
    write_app(target, "0.1.0");
    installed = snapshot(target);
  }

  // A release folder named `top` packed by tar and signed for `version`.
  std::vector<std::uint8_t> pack(const std::string& version, const std::string& top = "tidewell") {
    const auto source = dir.path / ("source-" + version);
    fs::remove_all(source);
    write_app(source / top, version);
    const auto archive = dir.path / ("release-" + version + ".tar.gz");
    if (!run("tar -czf " + quote(archive) + " -C " + quote(source) + " " + quote(top))) {
      throw std::runtime_error("tar failed");
    }
    signature = sign_file(key, archive, "version:" + version, false);
    return read_bytes(archive);
  }

  // An archive with exactly these entries (see make_tar.py), signed for 0.2.0.
  std::vector<std::uint8_t> craft(const std::string& entries_json) {
    const auto archive = dir.path / "crafted.tar.gz";
    if (!run(std::string(TIDEWELL_TEST_PYTHON) + " " + quote(TIDEWELL_MAKE_TAR) + " " +
             quote(archive) + " " + quote(entries_json))) {
      throw std::runtime_error("make_tar.py failed");
    }
    signature = sign_file(key, archive, "version:0.2.0", false);
    return read_bytes(archive);
  }

  std::expected<void, Error> install(const std::vector<std::uint8_t>& archive,
                                     const std::string& version = "0.2.0",
                                     InstallOptions options = {}) {
    options.privileged_command.clear();
    return install_release(target, IDENTIFIER, {archive, version, signature}, key.public_key,
                           options);
  }

  // Runs the install in a child process that is killed when it reaches `kill_at`; true when it
  // was.
  bool killed_install(const std::vector<std::uint8_t>& archive, InstallStep kill_at) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      InstallOptions options;
      options.on_step = [kill_at](InstallStep s) {
        if (s == kill_at) ::kill(::getpid(), SIGKILL);
      };
      (void)install(archive, "0.2.0", options);
      ::_exit(0);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFSIGNALED(status);
  }

  TempDir dir;
  SigningKey key = make_signing_key(dir.path, "maker");
  fs::path apps = dir.path / "apps";
  fs::path target = apps / "tidewell";
  fs::path outside = dir.path / "outside";
  std::map<std::string, std::string> installed;
  std::string signature;
};

TEST(PlaceEntry, DropsTheFirstComponentAndRefusesWhatNoReleaseHolds) {
  using T = EntryType;
  struct Case {
    ArchiveEntry entry;
    std::optional<std::string> path;  // none: refused
    std::string link = {};
  };
  const Case cases[] = {
      {{"tidewell/lib/x.so", T::File, ""}, "lib/x.so"},
      {{"anything/app", T::File, ""}, "app"},
      {{"./tidewell//lib/./x", T::File, ""}, "lib/x"},
      {{"tidewell/", T::Directory, ""}, ""},
      {{"tidewell", T::File, ""}, std::nullopt},  // a file where the folder should be
      {{"/tidewell/app", T::File, ""}, std::nullopt},
      {{"tidewell/../app", T::File, ""}, std::nullopt},
      {{"../tidewell/app", T::File, ""}, std::nullopt},
      {{".", T::Directory, ""}, std::nullopt},
      {{"tidewell/dev", T::Other, ""}, std::nullopt},
      {{"tidewell/a/b/l", T::Symlink, "../../x"}, "a/b/l", "../../x"},
      {{"tidewell/a/b/l", T::Symlink, "../../../x"}, std::nullopt},
      {{"tidewell/l", T::Symlink, "a/../../x"}, std::nullopt},
      {{"tidewell/l", T::Symlink, "/usr/bin/env"}, std::nullopt},
      {{"tidewell/l", T::Symlink, ""}, std::nullopt},
      {{"tidewell/h", T::Hardlink, "tidewell/lib/x"}, "h", "lib/x"},
      {{"tidewell/h", T::Hardlink, "/etc/passwd"}, std::nullopt},
      {{"tidewell/h", T::Hardlink, "tidewell/../x"}, std::nullopt},
      {{"tidewell/h", T::Hardlink, "tidewell"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.path + " -> " + c.entry.link);
    const auto placed = place_entry(c.entry);
    ASSERT_EQ(placed.has_value(), c.path.has_value()) << (placed ? placed->path : placed.error());
    if (placed) {
      EXPECT_EQ(placed->path, *c.path);
      EXPECT_EQ(placed->link, c.link);
    }
  }
}

// The final judge looks at the unpacked tree itself, whatever entries made it.
TEST(CheckTreeStaysInside, RefusesWhatOnDiskLeadsOutside) {
  TempDir dir;
  const auto outside_file = dir.path / "outside-file";
  write_text(outside_file, "secret\n");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool inside;
  };
  const Case cases[] = {
      {"links that stay inside",
       [](const fs::path& f) {
         fs::create_directories(f / "lib/deep");
         write_text(f / "lib/deep/x", "x");
         fs::create_symlink("../deep/x", f / "lib/deep/y");
         fs::create_symlink("lib", f / "l");
         fs::create_symlink("missing/../..", f / "dangling");
         fs::create_hard_link(f / "lib/deep/x", f / "x2");
       },
       true},
      {"a link at the top that climbs",
       [](const fs::path& f) { fs::create_symlink("../..", f / "r"); }, false},
      {"a link through a link",
       [](const fs::path& f) {
         fs::create_directories(f / "a/b");
         fs::create_symlink("a/b", f / "deep");
         fs::create_symlink("deep/../../..", f / "up");
       },
       false},
      {"a file shared with the outside",
       [&](const fs::path& f) { fs::create_hard_link(outside_file, f / "shared"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = dir.path / "tree";
    fs::remove_all(folder);
    fs::create_directories(folder);
    c.make(folder);
    const auto result = check_tree_stays_inside(folder);
    EXPECT_EQ(result.has_value(), c.inside) << (result ? "" : result.error().message);
    if (!c.inside && !result) {
      EXPECT_EQ(result.error().kind, ErrorKind::RefusedArchive);
    }
  }
}

TEST(PreviousVersionName, GoesBeforeTheExtension) {
  EXPECT_EQ(previous_version_name("tidewell"), "tidewell (previous version)");
  EXPECT_EQ(previous_version_name("Tidewell.app"), "Tidewell (previous version).app");
  EXPECT_EQ(previous_version_name(".tidewell"), ".tidewell (previous version)");
}

TEST_F(Install, ReplacesTheFolderAndRemovesTheOldOne) {
  const auto archive = pack("0.2.0", "tidewell-0.2.0-linux");  // the top folder's name is dropped
  fs::last_write_time(target, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto before = fs::last_write_time(target);
  ASSERT_TRUE(install(archive)) << install(archive).error().message;
  EXPECT_EQ(run_app(target), "0.2.0\n");
  EXPECT_EQ(read_text(target / "data"), "data of 0.2.0\n");
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"tidewell"});
  EXPECT_GT(fs::last_write_time(target), before);
  EXPECT_EQ(fs::status(target).permissions(), fs::status(apps).permissions());
}

TEST_F(Install, RefusedArchivesLeaveEverythingAsItWas) {
  const std::string mark = R"(["file", "tidewell/.tidewell-app", "com.tidewell.test\n"])";
  const std::string app = R"(["file", "tidewell/app", "#!/bin/sh\necho 0.2.0\n"])";
  const std::string out = outside.string();
  struct Case {
    const char* name;
    std::string entries;
    ErrorKind error = ErrorKind::RefusedArchive;
  };
  const Case cases[] = {
      {"absolute path", R"([)" + mark + "," + app + R"(, ["file", ")" + out + R"(/pwned", "x"]])"},
      {"dot-dot", "[" + mark + "," + app + R"(, ["file", "tidewell/../../outside/pwned", "x"]])"},
      {"absolute link", "[" + mark + R"(, ["symlink", "tidewell/lib", ")" + out + R"("],
                                           ["file", "tidewell/lib/pwned", "x"]])"},
      {"climbing link", "[" + mark + R"(, ["symlink", "tidewell/lib", "../../outside"],
                                          ["file", "tidewell/lib/pwned", "x"]])"},
      {"link through a link", "[" + mark + R"(, ["symlink", "tidewell/here", "."],
                                                ["symlink", "tidewell/up", "here/.."]])"},
      {"hard link outside", "[" + mark + R"(, ["hardlink", "tidewell/passwd", "/etc/passwd"]])"},
      {"hard link to a folder", "[" + mark + R"(, ["dir", "tidewell/lib"],
                                                  ["hardlink", "tidewell/h", "tidewell/lib"]])"},
      // The file is replaced by a link that is harmless at its own depth; a hard link to that
      // name then copies the link to the top, where it climbs out.
      {"hard link to a file replaced by a link",
       "[" + mark + R"(, ["file", "tidewell/sub/deep/q", "x"],
                         ["symlink", "tidewell/sub/deep/q", "../.."],
                         ["hardlink", "tidewell/r", "tidewell/sub/deep/q"]])"},
      {"fifo", "[" + mark + R"(, ["fifo", "tidewell/pipe"]])"},
      {"device", "[" + mark + R"(, ["chardev", "tidewell/null"]])"},
      {"no mark", "[" + app + "]"},
      {"another application's mark", R"([["file", "tidewell/.tidewell-app", "com.other\n"]])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = install(craft(c.entries));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.error) << result.error().message;
    EXPECT_EQ(snapshot(target), installed);
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"tidewell"});
    EXPECT_TRUE(fs::is_empty(outside));
  }

  // Bytes that are not a gzip tar, and bytes that the signature does not cover.
  std::vector<std::uint8_t> junk(4096, 'x');
  write_bytes(dir.path / "junk", junk);
  signature = sign_file(key, dir.path / "junk", "version:0.2.0", false);
  EXPECT_EQ(install(junk).error().kind, ErrorKind::RefusedArchive);
  auto tampered = pack("0.2.0");
  tampered[tampered.size() / 2] ^= 1;
  EXPECT_EQ(install(tampered).error().kind, ErrorKind::BadSignature);
  EXPECT_EQ(install(pack("0.2.0"), "0.3.0").error().kind, ErrorKind::VersionMismatch);
  EXPECT_EQ(snapshot(target), installed);
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"tidewell"});
}

TEST_F(Install, RefusesAFolderThatIsNotTheApplications) {
  const auto archive = pack("0.2.0");
  for (const auto& mark : {std::optional<std::string>(), std::optional<std::string>("other\n")}) {
    fs::remove(target / APP_MARK_FILE);
    if (mark) write_text(target / APP_MARK_FILE, *mark);
    const auto before = snapshot(target);
    const auto result = install(archive);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::NotAppFolder);
    EXPECT_EQ(snapshot(target), before);
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"tidewell"});
  }
}

TEST_F(Install, MovesAsideWhereTheFileSystemCannotExchange) {
  const auto archive = pack("0.2.0");
  InstallOptions options;
  const auto system = system_folder_ops();
  options.ops.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
  options.ops.rename = system.rename;
  ASSERT_TRUE(install(archive, "0.2.0", options));
  EXPECT_EQ(run_app(target), "0.2.0\n");
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"tidewell"});
}

TEST_F(Install, AFailedMoveAfterTheMoveAsideLeavesThePreviousVersion) {
  const auto archive = pack("0.2.0");
  const auto system = system_folder_ops();
  std::vector<std::string> moves;
  InstallOptions options;
  options.ops.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
  // The old folder moves aside; the new one cannot take its place, and the old one cannot come
  // back either.
  options.ops.rename = [&](const fs::path& from, const fs::path& to) {
    moves.push_back(to.filename().string());
    if (to == target) return EIO;
    return system.rename(from, to);
  };
  const auto result = install(archive, "0.2.0", options);
  ASSERT_FALSE(result);
  const auto previous = apps / "tidewell (previous version)";
  EXPECT_NE(result.error().message.find(previous.string()), std::string::npos)
      << result.error().message;
  EXPECT_EQ(snapshot(previous), installed);
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"tidewell (previous version)"});
  ASSERT_EQ(moves.size(), 4u);

  // When the old folder can come back, it does, and the error says only what failed.
  fs::rename(previous, target);
  int failures = 1;
  options.ops.rename = [&](const fs::path& from, const fs::path& to) {
    if (to == target && failures-- > 0) return EIO;
    return system.rename(from, to);
  };
  const auto restored = install(archive, "0.2.0", options);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().message.find("previous version"), std::string::npos);
  EXPECT_EQ(snapshot(target), installed);
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"tidewell"});
}

// The process dies at each step of the install; the target always holds a complete application,
// the old one until the exchange and the new one from then on.
TEST_F(Install, AKilledInstallLeavesARunnableApplication) {
  const auto archive = pack("0.2.0");
  write_app(dir.path / "expected", "0.2.0");
  const auto fresh = snapshot(dir.path / "expected");
  const std::pair<InstallStep, std::string> steps[] = {{InstallStep::Unpacked, "0.1.0\n"},
                                                       {InstallStep::Exchanged, "0.2.0\n"},
                                                       {InstallStep::Deleting, "0.2.0\n"}};
  for (const auto& [kill_at, version] : steps) {
    SCOPED_TRACE(version + " at step " + std::to_string(static_cast<int>(kill_at)));
    fs::remove_all(apps);
    fs::create_directories(apps);
    write_app(target, "0.1.0");
    ASSERT_TRUE(killed_install(archive, kill_at));
    EXPECT_EQ(run_app(target), version);
    EXPECT_EQ(snapshot(target), version == "0.1.0\n" ? installed : fresh);
  }
}

// Installs killed at quit leave their working folders beside the application; the next install
// removes those, and only those: never another target's, another user's, or what a link points to.
TEST_F(Install, TheNextInstallRemovesLeftoversOfKilledOnes) {
  const auto archive = pack("0.2.0");
  for (const auto kill_at : {InstallStep::Unpacked, InstallStep::Exchanged}) {
    ASSERT_TRUE(killed_install(archive, kill_at));
    // One working folder is left: this one's. The earlier one's went when this install began.
    const auto names = names_in(apps);
    ASSERT_EQ(names.size(), 2u);
    ASSERT_TRUE(names[0].starts_with(".tidewell.update-")) << names[0];
  }
  // Inside one leftover, a link to a folder outside, which must keep its content.
  write_text(outside / "keep", "x");
  fs::create_directory_symlink(outside, apps / names_in(apps)[0] / "out");
  // Look-alikes that are not ours: another target's, a longer name, a link, another user's.
  std::vector<std::string> kept = {".other.update-AbC123", ".tidewell.update-longer1",
                                   ".tidewell.update-link00"};
  fs::create_directories(apps / kept[0]);
  fs::create_directories(apps / kept[1]);
  fs::create_directory_symlink(outside, apps / ".tidewell.update-link00");
  if (::geteuid() == 0) {
    kept.push_back(".tidewell.update-OtherU");
    fs::create_directories(apps / kept.back());
    ASSERT_EQ(::chown((apps / kept.back()).c_str(), 65534, 65534), 0);
  }

  ASSERT_TRUE(install(archive)) << install(archive).error().message;
  EXPECT_EQ(run_app(target), "0.2.0\n");
  kept.push_back("tidewell");
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(apps), kept);
  EXPECT_EQ(read_text(outside / "keep"), "x");
}

}  // namespace
}  // namespace tidewell::updates
