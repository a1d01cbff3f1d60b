// Page processes of the running application in the web engine's sandbox: what they can see of the
// machine, a file the user picks in the real file chooser reaching the page all the same, printing,
// and the application starting unconfined, and saying so once, where the sandbox cannot start
// (stand-ins bound over bubblewrap or its D-Bus proxy in a private mount namespace; root only).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app_driver.h"
#include "gtk_probe.h"
#include "http_server.h"

// Runs the application against a loopback server on a private X display and checks its web pages
// from outside, through /proc, real input and GTK's widgets. The tests of a working sandbox use
// run_app, which runs the application in this process and hands a callback its handle, so page
// processes are found as descendants of the test. The test of a failing sandbox spawns the
// application separately, since replaced system programs must stay inside a mount namespace of
// their own. That child reports through a request to the server, its standard error and its exit
// status. Files planted for a test are removed with the fixture.
extern char** environ;

namespace tidewell {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr const char* TITLE = "Tidewell";

// Reads through the stream buffer to the end, because files in /proc report a size of zero. A file
// that cannot be opened gives an empty string, which the process scan relies on when a process
// ends meanwhile.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// evaluate() returns a string result in quotes, as JSON does. Nothing is escaped here, so the text
// must hold no quotes or backslashes.
std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The engine's page processes started by this process (through bubblewrap or not).
std::vector<pid_t> page_processes() {
  auto parent_of = [](pid_t pid) {
    std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
    // The command name stands in parentheses and may itself hold spaces or parentheses, so the
    // last one is the end: "12 (a) b) S 7" leaves "S 7", the state and the parent.
    auto close = stat.rfind(')');
    // The process has gone. Parent 0 ends the walk below.
    if (close == std::string::npos) return pid_t(0);
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
  };
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // Entries that are not numbers, such as "self", become 0 and are skipped.
    pid_t pid = std::atoi(entry.path().filename().c_str());
    // The kernel cuts a command name to 15 characters, so the 16 of "WebKitWebProcess" lose the
    // last one; the file adds a newline.
    if (pid <= 0 || read_file(entry.path() / "comm") != "WebKitWebProces\n") continue;
    // Climbs all ancestors, not just the parent, since bubblewrap's processes stand between the
    // application and a confined page.
    for (pid_t up = parent_of(pid); up > 1; up = parent_of(up)) {
      if (up == ::getpid()) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

std::string status_field(pid_t pid, const std::string& name) {
  std::istringstream status(read_file(fs::path("/proc") / std::to_string(pid) / "status"));
  for (std::string line; std::getline(status, line);) {
    // The colon is part of the match, so "Seccomp" does not pick up "Seccomp_filters". From
    // "Seccomp:\t2" the result is "2"; a field that is absent gives an empty string.
    if (line.starts_with(name + ":")) {
      auto value = line.substr(name.size() + 1);
      return value.substr(value.find_first_not_of(" \t"));
    }
  }
  return {};
}

// The link's text names the namespace by type and inode number, so equal texts mean the same
// namespace. A link that cannot be read gives an empty string instead of an exception.
std::string namespace_of(const std::string& pid, const std::string& kind) {
  std::error_code error;
  return fs::read_symlink(fs::path("/proc") / pid / "ns" / kind, error).string();
}

class WebSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_private_user_dirs();
    std::string templ = (fs::temp_directory_path() / "tidewell-sandbox-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(templ.data()));
    folder = templ;
  }
  void TearDown() override { fs::remove_all(folder); }

  // A file of the user's, with a name of this test alone.
  fs::path plant(const fs::path& in, const std::string& text) {
    // The pid and the random end of the folder's name keep this apart from other files in shared
    // places such as /tmp.
    auto path =
        in / ("tidewell-planted-" + std::to_string(::getpid()) + "-" + folder.filename().string());
    std::ofstream(path) << text;
    // Noted for the destructor, because a planted file may lie outside `folder`, where TearDown
    // does not reach.
    planted.push_back(path);
    return path;
  }

  PrivateDisplay display;
  LoopbackServer site;
  fs::path folder;
  std::vector<fs::path> planted;

 public:
  ~WebSandboxTest() override {
    // TearDown has already removed the files inside `folder`; removing a path that no longer
    // exists is no error.
    for (const auto& path : planted) fs::remove(path);
  }
};

TEST_F(WebSandboxTest, PageProcessesSeeNoneOfTheUsersFilesAndRunUnderSeccomp) {
  site.route("/manager", "<!DOCTYPE html><title>Manager</title><p>manager");
  const char* home = std::getenv("HOME");
  ASSERT_TRUE(home);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::vector<fs::path> files{plant(home, "home"), plant("/tmp", "tmp"), plant(folder, "data")};
  if (runtime && fs::is_directory(runtime)) files.push_back(plant(runtime, "runtime"));

  const std::string self = std::to_string(::getpid());
  struct Check {
    std::string what;
    std::function<bool(const std::string& pid)> holds;
  };
  std::vector<Check> checks;
  // On X11 the engine keeps the IPC namespace, for shared-memory images.
  for (const char* kind : {"mnt", "pid", "net", "uts"}) {
    // `kind` is copied because the check runs after this loop has ended; `self` is captured by
    // reference and outlives the checks.
    checks.push_back({std::string("its own ") + kind + " namespace", [&, kind](const auto& pid) {
                        // An unreadable link would also differ from this process's namespace, so
                        // an empty result has to fail first.
                        return !namespace_of(pid, kind).empty() &&
                               namespace_of(pid, kind) != namespace_of(self, kind);
                      }});
  }
  checks.push_back({"a seccomp filter", [](const auto& pid) {
                      // Mode 2 is filtering by a seccomp program; 0 would be none and 1 the strict
                      // mode.
                      return status_field(std::stoi(pid), "Seccomp") == "2";
                    }});
  checks.push_back({"no new privileges", [](const auto& pid) {
                      return status_field(std::stoi(pid), "NoNewPrivs") == "1";
                    }});
  for (const auto& file : files) {
    // Without the file in place, the check that the page cannot see it would pass for nothing.
    ASSERT_TRUE(fs::exists(file));
    checks.push_back({"nothing at " + file.string(), [file](const auto& pid) {
                        // The "root" link leads into the file system as that process sees it.
                        // relative_path() drops the leading slash; joining an absolute path would
                        // replace everything before it and test this process's own view.
                        auto inside = fs::path("/proc") / pid / "root" / file.relative_path();
                        // ENOENT is required because another error, such as a refused permission,
                        // would not show that the file is absent.
                        return ::access(inside.c_str(), F_OK) != 0 && errno == ENOENT;
                      }});
  }

  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    auto pages = page_processes();
    // With no page process found, the loop would check nothing and the test would pass.
    ASSERT_FALSE(pages.empty());
    for (pid_t page : pages) {
      // The check reaches the page process itself: its root is not this process's.
      ASSERT_TRUE(fs::exists(fs::path("/proc") / std::to_string(page) / "root/usr/lib"));
      for (const Check& check : checks) {
        EXPECT_TRUE(check.holds(std::to_string(page)))
            << "page process " << page << ": " << check.what;
      }
    }
    EXPECT_EQ(evaluate(app, "document.title"), "\"Manager\"");
  });
  EXPECT_EQ(status, 0);
}

TEST_F(WebSandboxTest, AFileChosenInTheFileChooserReachesThePage) {
  site.route("/manager",
             "<!DOCTYPE html><title>Manager</title><body style='margin:0'>"
             "<input type=file id=f style='position:absolute;left:0;top:0;width:400px;height:80px'>"
             "<script>f.onchange = () => { const r = new FileReader();"
             "r.onload = () => { window.got = r.result; };"
             "r.onerror = () => { window.got = 'error: ' + r.error; };"
             "r.readAsText(f.files[0]); };</script>");
  const std::string bytes = "bytes of the user's file";
  // This is the folder whose files the test above expects to be hidden from page processes, so the
  // content has to come by way of the chooser.
  fs::path chosen = plant(folder, bytes);
  std::string got;
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    // The point 40,20 lies inside the file input, which covers 400 by 80 pixels from the page's
    // corner.
    ASSERT_TRUE(xdotool_at_web_view(app, TITLE, 40, 20, {"click", "1"}));
    // Ctrl+L opens the chooser's location entry, where a full path can be typed.
    ASSERT_TRUE(xdotool_in_window(app, "Select File", {"key", "--clearmodifiers", "ctrl+l"}))
        << "the file chooser opened";
    ASSERT_TRUE(xdotool_in_window(app, "Select File", {"type", "--delay", "20", chosen.string()}));
    // The first Return may only take the location's completion; the next one opens the file.
    auto chooser_open = [&] {
      return on_main(app, [] {
        GtkWindow* chooser = find_toplevel("Select File");
        return chooser && gtk_widget_get_visible(GTK_WIDGET(chooser));
      });
    };
    // Presses Return at most three times, with up to 2 s for the chooser to close after each. The
    // check before each press keeps a further Return from being sent once it has closed.
    for (int presses = 0; presses < 3 && chooser_open(); ++presses) {
      ASSERT_TRUE(xdotool_in_window(app, "Select File", {"key", "Return"}));
      wait_until([&] { return !chooser_open(); }, 2s);
    }
    // The page reads the file asynchronously, so its result is polled. The last value is kept
    // outside the callback and compared after the application has ended.
    wait_until([&] {
      got = evaluate(app, "window.got");
      return got == quoted(bytes);
    });
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(got, quoted(bytes));
}

// The print dialog that a page's window.print() opened over the main window, or null.
GtkWidget* print_dialog() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w && !found; w = w->next) {
    // Comparing the type's name needs no declaration of the dialog's type.
    if (std::string_view(G_OBJECT_TYPE_NAME(w->data)) == "GtkPrintUnixDialog" &&
        gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      found = GTK_WIDGET(w->data);
    }
  }
  // The list is the caller's to free, but the windows in it are not.
  g_list_free(windows);
  return found;
}

TEST_F(WebSandboxTest, WindowPrintOpensTheDialogAndTheConfinedPageRendersItsPrintout) {
  site.route("/manager",
             "<!DOCTYPE html><title>Manager</title><body style='margin:0'>"
             "<button onclick='print()' style='position:absolute;left:0;top:0;width:300px;"
             "height:80px'>Print</button><p style='margin-top:100px'>harbour lights");
  const fs::path pdf = folder / "page.pdf";
  int status = run_app(loopback_config(site.url("/")), [&](const shell::AppHandle& app) {
    ASSERT_TRUE(wait_for_page(app, site.url("/manager")));
    ASSERT_TRUE(xdotool_at_web_view(app, TITLE, 40, 20, {"click", "1"}));
    EXPECT_TRUE(wait_until([&] { return on_main(app, [] { return print_dialog() != nullptr; }); }));
    on_main(app, [] {
      // The expectation above does not stop the test, so the dialog may be missing here.
      if (GtkWidget* dialog = print_dialog()) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
      }
    });
    // The pages themselves are drawn by the page's process: printed to a file, they arrive.
    on_main(app, [&] {
      WebKitWebView* view = find_web_view(find_toplevel(TITLE));
      WebKitPrintOperation* operation = webkit_print_operation_new(view);
      GtkPrintSettings* settings = gtk_print_settings_new();
      gtk_print_settings_set_printer(settings, "Print to File");
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
      std::string uri = "file://" + pdf.string();
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri.c_str());
      webkit_print_operation_set_print_settings(operation, settings);
      // Printing goes on after this callback returns, so the operation must stay alive until it
      // reports the end. The handler then drops the reference taken at its creation.
      g_signal_connect(operation, "finished", G_CALLBACK(g_object_unref), nullptr);
      webkit_print_operation_print(operation);
      g_object_unref(settings);
    });
    // The file may exist before its content is written, so its size is awaited too.
    wait_until([&] { return fs::exists(pdf) && fs::file_size(pdf) > 1000; }, 30s);
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(fs::exists(pdf));
  EXPECT_TRUE(read_file(pdf).starts_with("%PDF"));
  EXPECT_GT(fs::file_size(pdf), 1000u);
}

// One start of the application, as a process of its own in a private mount namespace where
// `setup` (shell commands) has run first. Stopped with SIGTERM once the page has loaded.
struct UnconfinedStart {
  bool page_shown = false;
  // Stays -1 if the process could not be spawned, died of a signal or had to be killed.
  int exit_status = -1;
  std::string error_output;
};

UnconfinedStart start_in_private_mounts(LoopbackServer& site, const fs::path& folder,
                                        const std::string& identifier, const std::string& setup) {
  UnconfinedStart result;
  auto errors = folder / (identifier + ".stderr");
  // The shell receives the application's path as `$0` and the error file as `$1`, so neither needs
  // quoting in the script. `exec` keeps the pid, so the SIGTERM below reaches the application and
  // not a shell around it.
  std::string script = setup + "\nexec \"$0\" 2>\"$1\"";
  // Private propagation keeps the mounts away from the rest of the system. With `-e` a failing
  // setup command ends the shell before the application starts, which shows as a page that never
  // appeared.
  std::vector<std::string> argv{"/usr/bin/unshare", "--mount", "--propagation", "private",
                                "/bin/sh",          "-ec",     script,          TEST_APP_PATH,
                                errors.string()};
  std::vector<std::string> environment{"TIDEWELL_TEST_SITE=" + site.url("/"),
                                       "TIDEWELL_TEST_IDENTIFIER=" + identifier};
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  // These pointers refer to the strings in `argv` and `environment`, so neither vector may change
  // from here until the spawn. The null at the end of each array marks its length.
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  for (auto& e : environment) envp.push_back(e.data());
  args.push_back(nullptr);
  envp.push_back(nullptr);
  // Each start's page reports to a path of its own: a request of an earlier start's page that is
  // still on its way must not count for this one.
  const std::string marker = "/shown-" + identifier;
  site.route("/manager",
             "<!DOCTYPE html><title>Manager</title><script>addEventListener('load', "
             "() => fetch('" +
                 marker + "'));</script>");
  site.route(marker, "shown");
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return result;

  auto shown = [&] { return std::ranges::count(site.requests(), marker); };
  // A timeout does not return early: the process still has to be stopped and reaped below.
  result.page_shown = wait_until([&] { return shown() > 0; }, 30s);
  ::kill(pid, SIGTERM);
  int status = 0;
  // Polls without blocking, so an application that ignores SIGTERM is killed after 20 s instead of
  // hanging the test.
  bool ended = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20s);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  } else if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  }
  // Read once the process has ended, so what it wrote while shutting down is included.
  result.error_output = read_file(errors);
  return result;
}

int lines_starting(const std::string& text, const std::string& prefix) {
  int count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) count += line.starts_with(prefix);
  return count;
}

TEST_F(WebSandboxTest, WhereTheSandboxCannotStartTheApplicationRunsUnconfinedAndSaysSoOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "private mounts over /usr/bin need root";
  site.route("/manager",
             "<!DOCTYPE html><title>Manager</title>"
             "<script>addEventListener('load', () => fetch('/shown'));</script>");
  site.route("/shown", "shown");
  auto failing = folder / "failing";
  std::ofstream(failing) << "#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\n"
                            "exit 1\n";
  fs::permissions(failing, fs::perms(0755));
  auto plain = folder / "plain";
  std::ofstream(plain) << "not a program\n";
  fs::permissions(plain, fs::perms(0644));
  // Lies outside `folder`, so it is removed by hand at the end of the test.
  auto var_tmp_runtime = fs::path("/var/tmp") / ("tidewell-run-" + folder.filename().string());

  struct Case {
    const char* name;
    std::string setup;
    int lines;  // of "web content runs unconfined: "
  };
  // Mounts vanish with their namespace, so each case starts from the unchanged system. The tmpfs
  // hides all of /usr/bin, not just bubblewrap; the shell is already running by then and starts
  // the application by its path.
  const Case cases[] = {
      {"nothing replaced", "", 0},
      {"bubblewrap exits with an error", "mount --bind " + failing.string() + " /usr/bin/bwrap", 1},
      {"bubblewrap cannot be executed", "mount --bind " + plain.string() + " /usr/bin/bwrap", 1},
      {"bubblewrap is missing", "mount -t tmpfs tmpfs /usr/bin", 1},
      {"the D-Bus proxy fails", "mount --bind " + failing.string() + " /usr/bin/xdg-dbus-proxy", 1},
      {"the runtime folder is under /var/tmp",
       "mkdir -m 700 " + var_tmp_runtime.string() +
           "; export XDG_RUNTIME_DIR=" + var_tmp_runtime.string(),
       1},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The counter gives each start its own identifier, and with it its own error file and marker
    // path.
    auto start = start_in_private_mounts(site, folder,
                                         test_identifier() + "-" + std::to_string(n++), c.setup);
    EXPECT_TRUE(start.page_shown) << c.name << "\n" << start.error_output;
    EXPECT_EQ(start.exit_status, 0) << c.name << "\n" << start.error_output;
    // The count is exact: a missing message fails the case, and so does a repeated one.
    EXPECT_EQ(lines_starting(start.error_output, "web content runs unconfined: "), c.lines)
        << c.name << "\n"
        << start.error_output;
  }
  fs::remove_all(var_tmp_runtime);
}

}  // namespace
}  // namespace tidewell
