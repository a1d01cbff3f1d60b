// The two questions the command line may ask without starting anything: the version and the
// usage. Both the small launcher and the application answer them, running instance or not.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::shell {

// The text to print on standard output for these arguments (the program path first): the version
// for "--version", the usage for "--help" or "-h", whichever comes first; nothing when the
// arguments ask neither, and the launch goes on.
std::optional<std::string> command_line_answer(const std::vector<std::string>& arguments,
                                               std::string_view product, std::string_view version);

}  // namespace tidewell::shell
