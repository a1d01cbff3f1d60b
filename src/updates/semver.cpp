/*
 * Parses semantic versions strictly, writes them back as text and puts them in a total order.
 * Parsing strips the build part, then the pre-release part, and reads what remains as three
 * numbers; anything malformed gives an empty optional. Comparison runs from the numbers through
 * pre-release to build metadata, stopping at the first difference. The functions share no state.
 */
#include "updates/semver.h"

#include <algorithm>
#include <charconv>

namespace tidewell::updates {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // "0" passes, while "", "01" and "+1" do not.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Digits alone can still overflow: 18446744073709551616 is one past the 64-bit maximum and is
  // refused, not wrapped.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Splits on "." into non-empty identifiers of [0-9A-Za-z-]; numeric pre-release identifiers must
// not have leading zeros (build identifiers may).
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_strict) {
  std::vector<std::string> out;
  while (true) {
    auto dot = s.find('.');
    auto part = s.substr(0, dot);
    // The empty check catches an empty list, "a..b" and a trailing dot, since each leaves an empty
    // part.
    if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) return std::nullopt;
    if (numeric_strict && is_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    // Numeric identifiers compare numerically; without leading zeros, length decides first.
    auto ta = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    // Comparing digit strings rather than converted numbers means identifiers of any length work
    // without overflow. "9" sorts below "10" because it is shorter.
    auto tb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    if (ta.size() != tb.size()) return ta.size() <=> tb.size();
    if (auto c = ta <=> tb; c != 0) return c;
    // Equal values spelled differently ("01" and "1", build metadata only): the text decides, so
    // that compare_versions is equal exactly when the versions are.
    return a <=> b;
  }
  // A numeric identifier ranks below an alphanumeric one, so "1" comes before "alpha".
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // With all shared positions equal, the longer list is greater: "alpha" comes before "alpha.1".
  // An empty build list therefore ranks lowest.
  return a.size() <=> b.size();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // Build metadata goes first because it may contain hyphens. In "1.2.3+a-b" an earlier search for
  // "-" would take "b" for a pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  // Only the first hyphen separates; "1.2.3-x-y" has the single identifier "x-y".
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *fields[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return v;
}

std::optional<SemVer> parse_semver_ignoring_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return parse_semver(text);
}

std::string to_string(const SemVer& version) {
  std::string out = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                    std::to_string(version.patch);
  // The lead character goes before the first identifier and dots before the others; an empty list
  // adds nothing.
  auto append = [&out](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      out += i == 0 ? lead : '.';
      out += ids[i];
    }
  };
  append('-', version.pre);
  append('+', version.build);
  return out;
}

std::strong_ordering compare_versions(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release outranks its pre-releases.
  if (a.pre.empty() != b.pre.empty()) {
    // 1.2.3-rc.1 is older than 1.2.3, though its list is longer, so this case must be settled
    // before compare_lists.
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_lists(a.pre, b.pre); c != 0) return c;
  // Reached only when all else is equal, which makes 1.2.3+2 newer than 1.2.3+1.
  return compare_lists(a.build, b.build);
}

}  // namespace tidewell::updates
