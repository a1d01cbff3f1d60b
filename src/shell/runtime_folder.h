// The user's runtime folder ($XDG_RUNTIME_DIR) as the XDG Base Directory Specification defines it,
// and a private folder for the single-instance lock when there is none, read without GLib: the
// launcher, which must start fast, links the code that needs them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace tidewell::shell {

// `value` is the variable's value (null when unset); a relative path is ignored, as XDG asks.
std::optional<std::string> runtime_folder(const char* value);

// A folder only `user` can enter: a real folder (not a link) that `user` owns, with no rights for
// the group or others. What XDG asks of the runtime folder, and what a folder of our own in a
// shared place must be before anything of ours goes into it.
bool is_private_folder(const struct stat& st, uid_t user);

// The runtime folder named by `value`, when it is a private folder of this user.
std::optional<std::string> usable_runtime_folder(const char* value);

// A private folder of this user where files of `name` (a plain file name) may go: the runtime
// folder when it is usable; else "/tmp/<name>-<uid>", created as such or found so (another user's
// folder, or a link, there is passed over); else "<cache folder>/<name>" ($XDG_CACHE_HOME, or
// ~/.cache). None when none of them can be had.
std::optional<std::string> private_folder(std::string_view name);

}  // namespace tidewell::shell
