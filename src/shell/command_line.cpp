/*
 * Scans the arguments in order and returns finished text for the first option it recognises,
 * leaving printing and exiting to the caller.
 */
#include "shell/command_line.h"

namespace tidewell::shell {

std::optional<std::string> command_line_answer(const std::vector<std::string>& arguments,
                                               std::string_view product, std::string_view version) {
  // Element 0 is the program path; an empty list skips the loop.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--version") {
      return std::string(product) + " " + std::string(version) + "\n";
    }
    if (arguments[i] == "--help" || arguments[i] == "-h") {
      return "Usage: tidewell [URL]\n"
             "Opens the " +
             std::string(product) +
             " site in a window of its own. Only one instance runs at a time:\n"
             "starting tidewell again brings the running window forward, and a\n"
             "tidewell-desktop: URL is delivered to it as a sign-in link.\n"
             "\n"
             "  -h, --help   show this help and exit\n"
             "  --version    show the version and exit\n";
    }
  }
  // A URL or an unknown option is no error here and counts as no question.
  return std::nullopt;
}

}  // namespace tidewell::shell
