/*
 * Turns a string into a URL record and reads the record back as text, components and an origin.
 * The string entry point trims the input, drops tabs and newlines and repairs UTF-8, then hands it
 * to a one-shot state machine that walks it by byte index and fills the record, borrowing from the
 * base what the input lacks. A step that takes a whole span leaves the index on the last byte it
 * used, since the loop advances after each step. Components are percent-encoded as they are
 * stored, so serialising just joins strings.
 */
#include "url/url.h"

#include <charconv>

#include "url/code_points.h"
#include "url/host.h"
#include "url/percent_encode.h"
#include "url/utf8.h"

namespace tidewell::url {
namespace {

using namespace detail;

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};

constexpr SpecialScheme SPECIAL_SCHEMES[] = {
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

// The comparison is case-sensitive, so callers pass a lower-case scheme, as the Scheme state
// produces. The result points into the static table and stays valid for the whole run; nullptr
// means the scheme is not special.
const SpecialScheme* find_special(std::string_view scheme) {
  for (const auto& s : SPECIAL_SCHEMES) {
    if (s.name == scheme) return &s;
  }
  return nullptr;
}

constexpr bool is_scheme_char(char c) {
  return is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.';
}

bool is_single_dot_segment(std::string_view s) {
  // PATH_SET does not encode "%", so an escaped dot reaches this test unchanged as "%2e" or "%2E".
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && ascii_lower(s[2]) == 'e');
}

bool is_double_dot_segment(std::string_view s) {
  auto dot = [](std::string_view p) {
    return p == "." || (p.size() == 3 && p[0] == '%' && p[1] == '2' && ascii_lower(p[2]) == 'e');
  };
  // The length picks the possible spellings: 2 for "..", 4 for ".%2e" or "%2e.", 6 for "%2e%2e".
  // Other lengths cannot match, and the switch also keeps the substr calls in range.
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (dot(s.substr(0, 1)) && dot(s.substr(1))) || (dot(s.substr(0, 3)) && dot(s.substr(3)));
    case 6:
      return dot(s.substr(0, 3)) && dot(s.substr(3));
    default:
      return false;
  }
}

// Strips leading and trailing C0 controls and spaces, and removes every ASCII tab or newline.
std::string_view trim_controls(std::string_view input) {
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  return input;
}

}  // namespace

// The basic URL parser (without state override), one member function per group of states.
class Parser {
 public:
  // Neither argument is copied, so the input bytes and the base must outlive run().
  Parser(std::string_view input, const Url* base) : input_(input), base_(base) {}

  std::expected<Url, ParseError> run();

 private:
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  static constexpr int END = -1;

  // Bytes are widened as unsigned, giving 0 to 255, so none can equal END. Without that, byte 0xFF
  // would read as -1 where char is signed.
  int c() const {
    return pointer_ < static_cast<std::ptrdiff_t>(input_.size())
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)])
               : END;
  }
  std::string_view remaining() const {
    auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? input_.substr(next) : std::string_view{};
  }
  std::string_view from_pointer() const {
    auto at = static_cast<std::size_t>(pointer_);
    return at < input_.size() ? input_.substr(at) : std::string_view{};
  }
  bool special() const { return special_ != nullptr; }
  // Sets both fields together, because special() reads the cached table entry, not the scheme
  // string.
  void set_scheme(std::string_view scheme) {
    url_.scheme_ = scheme;
    special_ = find_special(url_.scheme_);
  }
  void shorten_path();
  // Depends on the scheme being set already: in "a\b" the backslash separates segments for http
  // but is ordinary text for a non-special scheme.
  bool ends_path_segment(char ch) const {
    return ch == '/' || ch == '?' || ch == '#' || (ch == '\\' && special());
  }
  // Index of the first "/", "?", "#" (or backslash for special URLs) from `start`, or the end.
  std::size_t authority_end(std::size_t start) const {
    std::size_t i = start;
    while (i < input_.size() && !ends_path_segment(input_[i])) ++i;
    return i;
  }
  // "Set state to `next` and decrease pointer by 1": the current code point is read again there.
  void reprocess_in(State next) {
    // The loop increments pointer_ after each step, so the decrement cancels that. At index 0 it
    // goes to -1 for a moment, which is why pointer_ is signed.
    state_ = next;
    --pointer_;
  }
  void start_query() {
    url_.query_.emplace();
    state_ = State::Query;
  }
  void start_fragment() {
    url_.fragment_.emplace();
    state_ = State::Fragment;
  }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  std::string_view input_;
  const Url* base_;
  Url url_;
  const SpecialScheme* special_ = nullptr;
  State state_ = State::SchemeStart;
  std::ptrdiff_t pointer_ = 0;
  // Shared scratch for the scheme, the port digits, the file host and the path segment. A state
  // clears it before handing over, or its text would become part of the next component; the one
  // exception is the drive letter that FileHost leaves for Path.
  std::string buffer_;
};

// "Shorten a URL's path": drops the last segment, except a file URL's lone normalised drive letter.
void Parser::shorten_path() {
  std::string& path = url_.path_;
  if (url_.scheme_ == "file" && path.size() == 3 && path[0] == '/' &&
      is_normalized_windows_drive_letter(std::string_view(path).substr(1))) {
    return;
  }
  // Each segment is stored with its leading slash, so cutting at the last one removes exactly one
  // segment: "/a/b" becomes "/a", "/a" becomes "", and an empty path stays empty.
  auto slash = path.rfind('/');
  if (slash != std::string::npos) path.resize(slash);
}

std::expected<Url, ParseError> Parser::run() {
  const auto failure = std::unexpected(ParseError::Failure);
  for (;; ++pointer_) {
    const int c = this->c();
    switch (state_) {
      case State::SchemeStart:
        if (c != END && is_ascii_alpha(static_cast<char>(c))) {
          // The scheme state would append each following scheme character; take them all now.
          auto end = static_cast<std::size_t>(pointer_) + 1;
          while (end < input_.size() && is_scheme_char(input_[end])) ++end;
          for (auto i = static_cast<std::size_t>(pointer_); i < end; ++i) {
            buffer_ += ascii_lower(input_[i]);
          }
          // Stops on the last scheme character, so that the next step reads what follows. For
          // "http:" end is 4, pointer_ becomes 3 and the Scheme state sees the colon at 4.
          pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
          state_ = State::Scheme;
        } else {
          reprocess_in(State::NoScheme);
        }
        break;

      case State::Scheme:
        if (c != END && is_scheme_char(static_cast<char>(c))) {
          buffer_ += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          set_scheme(buffer_);
          buffer_.clear();
          if (url_.scheme_ == "file") {
            state_ = State::File;
          } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state_ = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state_ = State::PathOrAuthority;
            ++pointer_;
          } else {
            url_.opaque_path_ = true;
            state_ = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: start over from the first code point.
          buffer_.clear();
          state_ = State::NoScheme;
          pointer_ = -1;
        }
        break;

      case State::NoScheme:
        // Relative input needs a base, and one with an opaque path such as "mailto:x" has no
        // segments to resolve against, so it accepts just a fragment.
        if (base_ == nullptr || (base_->opaque_path_ && c != '#')) return failure;
        if (base_->opaque_path_ && c == '#') {
          set_scheme(base_->scheme_);
          url_.path_ = base_->path_;
          url_.opaque_path_ = true;
          url_.query_ = base_->query_;
          start_fragment();
        } else if (base_->scheme_ != "file") {
          reprocess_in(State::Relative);
        } else {
          reprocess_in(State::File);
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          reprocess_in(State::Relative);
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          reprocess_in(State::Path);
        }
        break;

      case State::Relative:
        // base_ is non-null in this state: NoScheme rejects a null base and Scheme checks for one.
        // The scheme goes first because the backslash test below depends on it.
        set_scheme(base_->scheme_);
        if (c == '/' || (special() && c == '\\')) {
          state_ = State::RelativeSlash;
        } else {
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          // Empty input keeps all that was copied, so it yields the base without its fragment. "?"
          // replaces the query, "#" keeps it, and other input drops it along with the last path
          // segment.
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != END) {
            url_.query_.reset();
            shorten_path();
            reprocess_in(State::Path);
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::Authority;
        } else {
          copy_authority_from_base();
          reprocess_in(State::Path);
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining().starts_with('/')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          reprocess_in(State::SpecialAuthorityIgnoreSlashes);
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          reprocess_in(State::Authority);
        }
        break;

      case State::Authority: {
        // The authority runs to the first "/", "?", "#" (or "\" for special URLs). Every "@" in
        // it ends the userinfo read so far; the Standard's "%40" for all but the last is what the
        // userinfo set makes of "@" anyway, so the userinfo is everything before the last "@",
        // split at its first ":" into username and password.
        const std::size_t start = static_cast<std::size_t>(pointer_);
        const std::size_t end = authority_end(start);
        const std::string_view authority = input_.substr(start, end - start);
        const std::size_t at = authority.rfind('@');
        if (at == std::string_view::npos) {
          reprocess_in(State::Host);
          break;
        }
        // "a@b:c@h" splits at index 5: the userinfo "a@b:c" gives username "a%40b" and password
        // "c". When there is no colon, find returns npos and the whole userinfo becomes the
        // username.
        const std::string_view userinfo = authority.substr(0, at);
        const std::size_t colon = userinfo.find(':');
        append_percent_encoded(url_.username_, userinfo.substr(0, colon), USERINFO_SET);
        if (colon != std::string_view::npos) {
          append_percent_encoded(url_.password_, userinfo.substr(colon + 1), USERINFO_SET);
        }
        if (at + 1 == authority.size()) return failure;      // host-missing
        pointer_ = static_cast<std::ptrdiff_t>(start + at);  // the host starts after the "@"
        state_ = State::Host;
        break;
      }

      case State::Host: {
        // The host runs to the authority's end, or to a ":" outside brackets, which starts the
        // port.
        const std::size_t start = static_cast<std::size_t>(pointer_);
        const std::size_t end = authority_end(start);
        bool inside_brackets = false;
        std::size_t stop = start;
        for (; stop < end; ++stop) {
          const char ch = input_[stop];
          // Brackets shield the colons of an IPv6 address: in "[::1]:80" the scan passes indices 1
          // and 2 and stops at 5, leaving "[::1]" as the host.
          if (ch == ':' && !inside_brackets) break;
          if (ch == '[') inside_brackets = true;
          if (ch == ']') inside_brackets = false;
        }
        const std::string_view text = input_.substr(start, stop - start);
        const bool port_follows = stop < end;
        if (text.empty() && (port_follows || special())) return failure;  // host-missing
        auto host = parse_host(text, !special());
        if (!host) return failure;
        url_.host_ = std::move(*host);
        if (port_follows) {
          pointer_ = static_cast<std::ptrdiff_t>(stop);  // the ":"
          state_ = State::Port;
        } else {
          pointer_ = static_cast<std::ptrdiff_t>(stop) - 1;  // path start reads the terminator
          state_ = State::PathStart;
        }
        break;
      }

      case State::Port:
        if (c != END && is_ascii_digit(static_cast<char>(c))) {
          buffer_ += static_cast<char>(c);
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer_.empty()) {
            std::size_t start = buffer_.find_first_not_of('0');
            std::string_view digits =
                start == std::string::npos ? "0" : std::string_view(buffer_).substr(start);
            // Leading zeros are gone, so more than five digits must exceed 65535. The check also
            // has to come before from_chars, which leaves port at 0 when a number overflows and
            // would let it through.
            if (digits.size() > 5) return failure;
            unsigned port = 0;
            std::from_chars(digits.data(), digits.data() + digits.size(), port);
            if (port > 65535) return failure;
            if (special_ != nullptr && special_->default_port == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          reprocess_in(State::PathStart);
        } else {
          return failure;
        }
        break;

      case State::File:
        set_scheme("file");
        url_.host_.emplace();
        if (c == '/' || c == '\\') {
          state_ = State::FileSlash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != END) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            reprocess_in(State::Path);
          }
        } else {
          reprocess_in(State::Path);
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            std::string_view base_path = base_->path_;
            // The base's first segment, when it is a normalised drive letter, carries over.
            if (!starts_with_windows_drive_letter(from_pointer()) && base_path.size() >= 3 &&
                base_path[0] == '/' && is_normalized_windows_drive_letter(base_path.substr(1, 2)) &&
                (base_path.size() == 3 || base_path[3] == '/')) {
              url_.path_.append(base_path.substr(0, 3));
            }
          }
          reprocess_in(State::Path);
        }
        break;

      case State::FileHost:
        if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
          // Every branch below leaves the terminator unread, so that Path or PathStart sees it.
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // The drive-letter quirk: the buffer is kept and becomes the first path segment.
            state_ = State::Path;
          } else if (buffer_.empty()) {
            url_.host_.emplace();
            state_ = State::PathStart;
          } else {
            auto host = parse_host(buffer_, false);
            if (!host) return failure;
            if (*host == "localhost") host->clear();
            url_.host_ = std::move(*host);
            buffer_.clear();
            state_ = State::PathStart;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special()) {
          state_ = State::Path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != END) {
          state_ = State::Path;
          if (c != '/') --pointer_;
        }
        break;

      case State::Path: {
        // A segment runs to the next "/" (or "\" for special URLs), "?", "#" or the end; it is
        // added to the buffer, which may already hold a drive letter, in one go.
        const std::size_t start = static_cast<std::size_t>(pointer_);
        std::size_t end = start;
        while (end < input_.size() && !ends_path_segment(input_[end])) ++end;
        append_percent_encoded(buffer_, input_.substr(start, end - start), PATH_SET);
        pointer_ = static_cast<std::ptrdiff_t>(end);
        const int t = this->c();
        const bool slash = t == '/' || (special() && t == '\\');
        if (is_double_dot_segment(buffer_)) {
          shorten_path();
          // At the end of the path ".." leaves a trailing slash: "/a/b/.." becomes "/a" and then
          // "/a/". If a slash follows, the next segment brings its own: "/a/b/../c" becomes
          // "/a/c".
          if (!slash) url_.path_ += '/';
        } else if (is_single_dot_segment(buffer_) && !slash) {
          url_.path_ += '/';
        } else if (!is_single_dot_segment(buffer_)) {
          // The drive letter is normalised only as the first segment, "C|" to "C:", the form that
          // shorten_path() looks for.
          if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
            buffer_[1] = ':';
          }
          url_.path_ += '/';
          url_.path_ += buffer_;
        }
        buffer_.clear();
        if (t == '?') {
          start_query();
        } else if (t == '#') {
          start_fragment();
        }
        break;
      }

      case State::OpaquePath:
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c == ' ') {
          // A space before "?" or "#" is encoded so that the path does not end in a space.
          auto rest = remaining();
          if (rest.starts_with('?') || rest.starts_with('#')) {
            // Only the last space of a run is encoded: "foo:a  ?q" gives "foo:a %20?q".
            url_.path_ += "%20";
          } else {
            url_.path_ += ' ';
          }
        } else if (c != END) {
          char ch = static_cast<char>(c);
          if (C0_CONTROL_SET.contains(ch)) {
            append_percent_encoded_byte(url_.path_, static_cast<unsigned char>(ch));
          } else {
            url_.path_ += ch;
          }
        }
        break;

      case State::Query: {
        // The query runs to the first "#" or the end; it is encoded in one go.
        auto start = static_cast<std::size_t>(pointer_);
        auto rest = start < input_.size() ? input_.substr(start) : std::string_view{};
        auto hash = rest.find('#');
        std::string_view query = rest.substr(0, hash);
        append_percent_encoded(*url_.query_, query, special() ? SPECIAL_QUERY_SET : QUERY_SET);
        if (hash == std::string_view::npos) return std::move(url_);
        pointer_ += static_cast<std::ptrdiff_t>(hash);
        start_fragment();
        break;
      }

      case State::Fragment: {
        auto start = static_cast<std::size_t>(pointer_);
        if (start < input_.size()) {
          append_percent_encoded(*url_.fragment_, input_.substr(start), FRAGMENT_SET);
        }
        return std::move(url_);
      }
    }
    // The Standard's loop ends when, after a step, the pointer points to the end of input.
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) return std::move(url_);
  }
}

// --- The URL record's getters ---

std::string Url::href() const {
  std::string out;
  out.reserve(scheme_.size() + username_.size() + password_.size() + path_.size() + 32 +
              (host_ ? host_->size() : 0) + (query_ ? query_->size() : 0) +
              (fragment_ ? fragment_->size() : 0));
  out += scheme_;
  out += ':';
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += *host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.starts_with("//")) {
    // Path "//x" with no host is written "foo:/.//x"; parsed again, the "." segment vanishes and
    // the same path comes back.
    out += "/.";  // keeps an empty first segment from reading as an authority
  }
  out += path_;
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::protocol() const {
  return scheme_ + ":";
}
std::string Url::username() const {
  return username_;
}
std::string Url::password() const {
  return password_;
}

std::string Url::host() const {
  if (!host_) return {};
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::string Url::hostname() const {
  return host_.value_or(std::string{});
}
std::string Url::port() const {
  return port_ ? std::to_string(*port_) : std::string{};
}
std::string Url::pathname() const {
  return path_;
}

std::string Url::search() const {
  // A present but empty query gives "" here although href() still writes the "?"; query() tells
  // the two cases apart.
  if (!query_ || query_->empty()) return {};
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return "#" + *fragment_;
}

bool Url::has_host() const {
  return host_.has_value();
}
std::optional<std::uint16_t> Url::port_number() const {
  return port_;
}
bool Url::is_special() const {
  return find_special(scheme_) != nullptr;
}
bool Url::has_opaque_path() const {
  return opaque_path_;
}

// The view points into this Url, so it ends with it and must not be used after an assignment to
// it.
std::optional<std::string_view> Url::query() const {
  if (!query_) return std::nullopt;
  return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return std::string_view(*fragment_);
}

Origin Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL's origin is that of the http or https URL in its path.
    auto inner = parse(path_);
    // The inner scheme is http or https, so this recursion goes one level deep. A parse failure or
    // any other inner scheme yields an opaque origin.
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return Origin{};
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
      scheme_ == "wss") {
    return Origin{.opaque = false, .scheme = scheme_, .host = host_.value_or(""), .port = port_};
  }
  return Origin{};  // file: and every other scheme
}

std::string Origin::serialize() const {
  // Two opaque origins both print "null" yet are not the same origin, so compare with
  // same_origin() and not with this text.
  if (opaque) return "null";
  std::string out = scheme + "://" + host;
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  return out;
}

bool same_origin(const Origin& a, const Origin& b) {
  // The opacity tests are needed because two default-built origins have equal, empty tuples and
  // would otherwise match.
  return !a.opaque && !b.opaque && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
  input = trim_controls(input);
  // Tabs and newlines are removed, and ill-formed UTF-8 becomes U+FFFD, before the state machine.
  bool has_tab_or_newline = false;
  bool has_non_ascii = false;
  for (char ch : input) {
    has_tab_or_newline |= is_ascii_tab_or_newline(ch);
    has_non_ascii |= static_cast<unsigned char>(ch) >= 0x80;
  }
  // Holds the rewritten bytes that input then points to, so it has to live until run() returns.
  std::string cleaned;
  if (has_tab_or_newline) {
    cleaned.reserve(input.size());
    for (char ch : input) {
      if (!is_ascii_tab_or_newline(ch)) cleaned += ch;
    }
    input = cleaned;
  }
  // Checked after tabs are gone because removing one can join a split sequence: bytes C3 09 A9
  // become the valid C3 A9.
  if (has_non_ascii && !is_valid_utf8(input)) {
    // input may point into cleaned already; the new string is complete before the assignment
    // replaces the old bytes.
    cleaned = replace_invalid_utf8(input);
    input = cleaned;
  }
  return Parser(input, base).run();
}

std::expected<Url, ParseError> parse(std::string_view input, std::string_view base) {
  auto base_url = parse(base);
  if (!base_url) return std::unexpected(base_url.error());
  return parse(input, &*base_url);
}

}  // namespace tidewell::url
