// The saved window-state file: what loads, what counts as no file, the exact bytes written, and
// writes that fail part-way leaving the old file as it was.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/window_state_file.h"

namespace tidewell::shell {
namespace {

namespace fs = std::filesystem;

// A record with every field, in the order of the format; `extra` goes in front of the first.
std::string record(std::string_view extra = "", std::string_view width = "2560") {
  return "{" + std::string(extra) + "\"width\": " + std::string(width) +
         ", \"height\": 1600, \"x\": 200, \"y\": 120, \"prev_x\": 190, \"prev_y\": 110, "
         "\"maximized\": false, \"visible\": true, \"decorated\": true, \"fullscreen\": false}";
}

SavedWindowState example() {
  return {2560, 1600, 200, 120, 190, 110, false, true, true, false};
}

TEST(WindowStateFile, Loads) {
  struct Case {
    const char* what;
    std::string document;
    WindowStateMap expected;
  };
  const SavedWindowState limits{4294967295u, 0,    -2147483648, 2147483647, 0,
                                -1,          true, false,       false,      true};
  const Case cases[] = {
      {"one record", "{\"main\": " + record() + "}", {{"main", example()}}},
      {"no records", " {} \n", {}},
      {"members with other names, also repeated, and nested ones",
       "{\"main\": " + record(R"("note": 1, "note": [2], "size": {"width": 1, "width": 2}, )") +
           "}",
       {{"main", example()}}},
      {"fields and labels in any order",
       R"({"b": {"fullscreen": true, "decorated": false, "visible": false, "maximized": true,
               "prev_y": -1, "prev_x": 0, "y": 2147483647, "x": -2147483648, "height": 0,
               "width": 4294967295},
           "a": )" +
           record() + "}",
       {{"a", example()}, {"b", limits}}},
  };
  for (const auto& c : cases) {
    auto states = parse_window_states(c.document);
    ASSERT_TRUE(states) << c.what;
    EXPECT_EQ(*states, c.expected) << c.what;
  }
}

TEST(WindowStateFile, AnyFaultMeansNoSavedState) {
  struct Case {
    const char* what;
    std::string document;
  };
  std::vector<Case> cases = {
      {"a field twice", R"({"main": {"width": 1, )" + record().substr(1) + "}"},
      {"a field twice with the same value", "{\"main\": " + record("\"x\": 200, ") + "}"},
      {"text for a number", "{\"main\": " + record("", "\"2560\"") + "}"},
      {"a fraction", "{\"main\": " + record("", "2560.0") + "}"},
      {"an exponent", "{\"main\": " + record("", "2e3") + "}"},
      {"null", "{\"main\": " + record("", "null") + "}"},
      {"a number for a flag",
       R"({"main": )" + std::string(record()).replace(record().find("false"), 5, "0") + "}"},
      {"width over 32 bits", "{\"main\": " + record("", "4294967296") + "}"},
      {"negative width", "{\"main\": " + record("", "-1") + "}"},
      {"x over 32 bits",
       "{\"main\": " + std::string(record()).replace(record().find("200"), 3, "2147483648") + "}"},
      {"x under 32 bits",
       "{\"main\": " + std::string(record()).replace(record().find("200"), 3, "-2147483649") + "}"},
      {"beyond 64 bits", "{\"main\": " + record("", "18446744073709551616") + "}"},
      {"a record that is not an object", R"({"main": [1, 2]})"},
      {"one good record and one bad", "{\"main\": " + record() + R"(, "other": 1})"},
      {"not an object", "[" + record() + "]"},
      {"text", R"("main")"},
      {"empty", ""},
      {"white space", " \n"},
      {"truncated", ("{\"main\": " + record() + "}").substr(0, 60)},
      {"missing its last brace", "{\"main\": " + record()},
      {"trailing bytes", "{\"main\": " + record() + "} x"},
      {"two documents", "{} {}"},
      {"a label that is not UTF-8", "{\"\xff\": " + record() + "}"},
  };
  // Every one of the ten fields is required.
  for (const char* field :
       {"\"width\": 2560, ", "\"height\": 1600, ", "\"x\": 200, ", "\"y\": 120, ",
        "\"prev_x\": 190, ", "\"prev_y\": 110, ", "\"maximized\": false, ", "\"visible\": true, ",
        "\"decorated\": true, ", ", \"fullscreen\": false"}) {
    std::string r = record();
    r.erase(r.find(field), std::string_view(field).size());
    cases.push_back({field, "{\"main\": " + r + "}"});
  }
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_window_states(c.document)) << c.what << ": " << c.document;
  }
}

TEST(WindowStateFile, WritesTheExactFormat) {
  EXPECT_EQ(serialize_window_states({}), "{}");
  EXPECT_EQ(serialize_window_states(
                {{"main", {2560, 1600, 200, 120, 200, 120, false, true, true, false}}}),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 2560,\n"
            "    \"height\": 1600,\n"
            "    \"x\": 200,\n"
            "    \"y\": 120,\n"
            "    \"prev_x\": 200,\n"
            "    \"prev_y\": 120,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
  const WindowStateMap two = {
      {"main", example()},
      {"other", {4294967295u, 0, -2147483648, 2147483647, -5, 7, true, true, false, true}}};
  EXPECT_EQ(parse_window_states(serialize_window_states(two)), two);
}

// --- Files on disk
// --------------------------------------------------------------------------------

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

fs::path fresh_dir() {
  std::string templ = (fs::temp_directory_path() / "tidewell-window-state-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}

TEST(WindowStateFile, LoadsWhatWasSavedAndCreatesTheFolders) {
  fs::path dir = fresh_dir();
  fs::path path = dir / "a" / "b" / ".window-state.json";
  EXPECT_EQ(load_window_states(path), WindowStateMap{});  // no file yet
  const WindowStateMap states = {{"main", example()}};
  ASSERT_TRUE(save_window_states(path, states));
  EXPECT_EQ(load_window_states(path), states);
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()),
            1);  // no temporary file left behind

  write_file(path, "{\"main\": " + record().substr(0, 40));  // a half-written file
  EXPECT_EQ(load_window_states(path), WindowStateMap{});
  EXPECT_EQ(load_window_states(dir), WindowStateMap{});  // a folder, not a file
  fs::remove_all(dir);
}

// Sets an environment variable for the scope's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WindowStateFile, PathFollowsXdgConfigHome) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(window_state_path("com.example.app"),
              fs::path("/cfg/com.example.app/.window-state.json"));
    EXPECT_EQ(window_state_path(""), std::nullopt);
  }
  ScopedEnv relative("XDG_CONFIG_HOME", "relative");  // invalid: the home folder's .config instead
  EXPECT_EQ(window_state_path("id"), fs::path("/home/someone/.config/id/.window-state.json"));
}

// Runs `body` in a child process and returns its exit status (1 when it did not exit).
int in_child(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) std::_Exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Runs `body` in a child process with a mount namespace of its own, where it may mount a small
// file system. The child's exit status: 0 passed, 2 no privilege for it, else failed (its reasons
// on stderr).
int in_private_mounts(const std::function<int()>& body) {
  return in_child([&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return 2;
    }
    return body();
  });
}

#define CHILD_CHECK(condition)                                             \
  do {                                                                     \
    if (!(condition)) {                                                    \
      std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
      return 1;                                                            \
    }                                                                      \
  } while (false)

TEST(WindowStateFile, FailedWriteLeavesTheOldFile) {
  const WindowStateMap old_states = {{"main", example()}};
  const std::string old_content = serialize_window_states(old_states);
  // Far more than the space left below.
  WindowStateMap big;
  for (int i = 0; i < 2000; ++i) big["window-" + std::to_string(i)] = example();

  fs::path dir = fresh_dir();
  int status = in_private_mounts([&] {
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) return 2;
    fs::path path = dir / ".window-state.json";
    CHILD_CHECK(save_window_states(path, old_states));

    // A full file system: the new content does not fit.
    {
      std::ofstream filler(dir / "filler", std::ios::binary);
      const std::string block(4096, 'x');
      while (filler.write(block.data(), block.size())) {
      }
    }
    auto full = save_window_states(path, big);
    CHILD_CHECK(!full);
    CHILD_CHECK(read_file(path) == old_content);
    CHILD_CHECK(std::distance(fs::directory_iterator(dir), fs::directory_iterator()) == 2);

    // A read-only folder (root writes through permission bits, not through a read-only mount).
    fs::remove(dir / "filler");
    CHILD_CHECK(::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0);
    CHILD_CHECK(!save_window_states(path, big));
    CHILD_CHECK(read_file(path) == old_content);

    // With room again, the new content replaces the old whole.
    CHILD_CHECK(::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT, "size=1m") == 0);
    CHILD_CHECK(save_window_states(path, big));
    CHILD_CHECK(load_window_states(path) == big);
    return 0;
  });
  fs::remove_all(dir);
  if (status == 2) GTEST_SKIP() << "mounting a file system needs root or a user namespace";
  EXPECT_EQ(status, 0);
}

// Whatever sits at the path, only a regular file of a sane size is read; anything else is no saved
// state, at once. In a child with a memory cap and an alarm, so that a reader that waits on a FIFO
// or fills memory from a device fails the test rather than stopping it or the machine.
TEST(WindowStateFile, OnlyARegularFileOfASaneSizeIsRead) {
  const WindowStateMap states = {{"main", example()}};
  const std::string document = serialize_window_states(states);
  struct Case {
    const char* what;
    std::function<void(const fs::path& path, const fs::path& dir)> make;
    WindowStateMap expected;
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& path, const fs::path&) { ::mkfifo(path.c_str(), 0600); }, {}},
      {"a link to /dev/zero",
       [](const fs::path& path, const fs::path&) { fs::create_symlink("/dev/zero", path); },
       {}},
      {"a link to a FIFO",
       [](const fs::path& path, const fs::path& dir) {
         ::mkfifo((dir / "fifo").c_str(), 0600);
         fs::create_symlink(dir / "fifo", path);
       },
       {}},
      {"a valid file padded beyond the cap",
       [&](const fs::path& path, const fs::path&) {
         write_file(path, document + std::string(MAX_WINDOW_STATE_FILE_BYTES, ' '));
       },
       {}},
      {"a valid file padded up to the cap",
       [&](const fs::path& path, const fs::path&) {
         write_file(path,
                    document + std::string(MAX_WINDOW_STATE_FILE_BYTES - document.size(), ' '));
       },
       states},
      {"a link to a valid file",
       [&](const fs::path& path, const fs::path& dir) {
         write_file(dir / "real.json", document);
         fs::create_symlink(dir / "real.json", path);
       },
       states},
  };
  for (const auto& c : cases) {
    const fs::path dir = fresh_dir();
    const fs::path path = dir / ".window-state.json";
    c.make(path, dir);
    const int status = in_child([&] {
      const rlimit memory{512u << 20, 512u << 20};
      ::setrlimit(RLIMIT_AS, &memory);
      ::alarm(20);
      CHILD_CHECK(load_window_states(path) == c.expected);
      return 0;
    });
    EXPECT_EQ(status, 0) << c.what;
    // The next exit replaces whatever was there with the file.
    ASSERT_TRUE(save_window_states(path, states)) << c.what;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << c.what;
    EXPECT_EQ(load_window_states(path), states) << c.what;
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace tidewell::shell
