// The launch's activation token, carried from a second launch to the running instance. The desktop
// gives a launched program a token in its environment (XDG activation on Wayland, startup
// notification on X11); a compositor brings a window forward only for a request that shows one. A
// second launch sends its token inside its hand-off message, so that launches at the same moment
// each bring their own. For an instance of an older build, which reads the token from a file in
// the user's runtime folder when the hand-off arrives, the launch leaves it there too; an instance
// of this build takes the message's token and removes that copy. POSIX only: the launcher uses it
// before any toolkit is loaded.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell::shell {

// Tokens are short (a compositor's are a few dozen characters); a file longer than this is not one.
inline constexpr std::size_t MAX_ACTIVATION_TOKEN_BYTES = 4096;

// Looks up an environment variable; null when it is not set.
using GetEnv = std::function<const char*(const char*)>;

// A token is one to 4096 characters of printable ASCII (0x20 to 0x7E).
bool is_valid_activation_token(std::string_view token);

// The token a launch was given: XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID; a value that is not
// a valid token counts as none.
std::optional<std::string> launch_activation_token(const GetEnv& getenv);

// <runtime folder>/<identifier>.activation-token, with $XDG_RUNTIME_DIR as the runtime folder when
// it is a private folder of this user (usable_runtime_folder); none without one or an identifier,
// or when the identifier could leave the folder.
std::optional<std::string> activation_token_path(std::string_view identifier, const GetEnv& getenv);

// Why a file at the token path is not taken.
enum class TokenFileVerdict {
  Take,        // a regular file of this user of sane size
  NotRegular,  // a symlink, socket, FIFO, device or folder
  OtherUser,   // owned by another user: left alone
  TooLarge,
};

// Judges the file by its lstat() (or fstat()) data.
TokenFileVerdict judge_token_file(const struct stat& st, uid_t user);

// Writes `token` to `path` with mode 0600, replacing whatever is there (never through a symlink).
bool write_activation_token(const std::string& path, std::string_view token);

// Reads and removes the token file. A file that is not a valid token of this user is ignored, and
// removed when it is this user's; none when there is no file.
std::optional<std::string> take_activation_token(const std::string& path);

// This process's environment, for the functions above.
const char* process_env(const char* name);

// The token of the running instance's own launch for its first showing: XDG_ACTIVATION_TOKEN,
// taken out of the environment so that the programs it starts do not inherit it. (GTK reads and
// clears DESKTOP_STARTUP_ID itself.) Empty for none.
std::string take_own_launch_token();

// The token of a hand-off to the application `identifier`; empty for none. `carried` is the
// message's own (Handoff::activation_token): it is the one, and the launch's copy in the file is
// removed. Without it (an older sender) the token is taken from the file.
std::string take_handed_activation_token(std::string_view identifier,
                                         const std::optional<std::string>& carried);

// A token a second launch has written for the instance it hands off to. Unless kept, the file goes
// when this object does: a launch that did not hand off leaves no token behind.
class OfferedActivationToken {
 public:
  OfferedActivationToken() = default;
  // Writes the launch's token (if any) for the application `identifier`.
  OfferedActivationToken(std::string_view identifier, const GetEnv& getenv);
  ~OfferedActivationToken() { withdraw(); }
  OfferedActivationToken(const OfferedActivationToken&) = delete;
  OfferedActivationToken& operator=(const OfferedActivationToken&) = delete;

  // The hand-off went through: the running instance takes the file.
  void keep() { path_.reset(); }
  // Removes the file this launch wrote, now.
  void withdraw();

 private:
  std::optional<std::string> path_;
};

}  // namespace tidewell::shell
