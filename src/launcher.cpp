// The program the desktop and the command line start. A second launch, which is what the user
// waits for after signing in in the browser, hands off here and ends before the toolkit and the web
// engine are loaded (most of a start's time): with success once the running instance has read its
// message, with a failure when that instance does not answer. Otherwise the application beside this
// program takes over the process, and takes the same decision again for good: it listens, or hands
// off to an instance that came up in the meantime.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/activation_token.h"
#include "shell/command_line.h"
#include "shell/single_instance.h"

int main(int argc, char** argv) {
  using namespace tidewell::shell;
  const std::vector<std::string> arguments(argv, argv + argc);
  if (auto answer =
          command_line_answer(arguments, TIDEWELL_PRODUCT_NAME, TIDEWELL_PRODUCT_VERSION)) {
    std::fputs(answer->c_str(), stdout);
    return 0;
  }
  if (auto status =
          second_launch_exit_status(hand_off_launch(TIDEWELL_IDENTIFIER, arguments, process_env)))
    return *status;
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  auto app = self.parent_path() / TIDEWELL_APP_PROGRAM;
  if (!error) ::execv(app.c_str(), argv);
  std::fprintf(stderr, "tidewell: cannot start %s: %s\n", app.c_str(),
               error ? error.message().c_str() : std::strerror(errno));
  return 101;
}
