/*
 * Checks version parsing, writing and ordering against tables of literal cases. Accepted text is
 * parsed and written back, so a row covers both directions, while rejected text must give an empty
 * result. Every ordered pair is compared both ways round, so the sign of compare_versions is
 * tested along with the order. The ordering tests rely on parse_semver accepting their inputs, and
 * stop at the first pair it refuses.
 */
#include "updates/semver.h"

#include <gtest/gtest.h>

namespace tidewell::updates {
namespace {

struct ParseCase {
  const char* text;
  const char* normalised;  // nullptr: rejected
};

TEST(SemVer, ParsesAndWritesTheStandardForm) {
  const ParseCase cases[] = {
      {"0.1.0", "0.1.0"},
      {"1.2.3-rc.1+build.5", "1.2.3-rc.1+build.5"},
      {"1.0.0-alpha-beta.0", "1.0.0-alpha-beta.0"},
      {"1.0.0+001.sha-1", "1.0.0+001.sha-1"},  // build identifiers may have leading zeros
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
      {"18446744073709551616.0.0", nullptr},  // beyond 64 bits
      {"v1.2.3", nullptr},                    // "v" only where it is ignored explicitly
      {"01.2.3", nullptr},
      {"1.2", nullptr},
      {"1.2.3.4", nullptr},
      {"1.2.3-", nullptr},
      {"1.2.3+", nullptr},
      {"1.2.3-01", nullptr},  // numeric pre-release identifiers have no leading zeros
      {"1.2.3-rc..1", nullptr},
      {"1.2.3-r\xc3\xa9", nullptr},
      {" 1.2.3", nullptr},
      {"1.2.3 ", nullptr},
      {"+1.2.3", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_semver(c.text);
    if (c.normalised == nullptr) {
      EXPECT_FALSE(parsed) << c.text;
    } else {
      // An assertion, not an expectation: the next line dereferences the result, so a refused text
      // has to end the test here.
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(to_string(*parsed), c.normalised);
    }
  }
}

TEST(SemVer, IgnoresAnyNumberOfLeadingV) {
  EXPECT_EQ(parse_semver_ignoring_v("v1.2.3"), parse_semver("1.2.3"));
  EXPECT_EQ(parse_semver_ignoring_v("vvv1.2.3-rc.1"), parse_semver("1.2.3-rc.1"));
  // Only a lower-case "v" is skipped, and what is left must still be a version: "v" leaves an
  // empty text, which the table above rejects too.
  EXPECT_FALSE(parse_semver_ignoring_v("V1.2.3"));
  EXPECT_FALSE(parse_semver_ignoring_v("v"));
}

struct OrderCase {
  const char* older;
  const char* newer;
};

// Each pair is strictly ordered; the table also walks the semver.org precedence example.
TEST(SemVer, OrdersReleases) {
  // Numeric identifiers compare by value at any length: 2 precedes 10, and the 20-digit identifier
  // precedes the 21-digit one although neither fits in 64 bits. Build metadata counts only once
  // all else is equal, so "1.0.0-rc.1+zzz" stays below "1.0.0".
  const OrderCase cases[] = {
      {"0.1.0", "0.1.1"},
      {"0.9.9", "0.10.0"},
      {"1.9.0", "1.10.0"},
      {"1.0.0", "2.0.0"},
      {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-2", "1.0.0-10"},
      {"1.0.0-999", "1.0.0-a"},
      {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
      {"1.0.0-A", "1.0.0-a"},  // ASCII order
      // Build metadata breaks ties; the greater counts as newer.
      {"1.0.0", "1.0.0+1"},
      {"1.0.0+1", "1.0.0+2"},
      {"1.0.0+2", "1.0.0+10"},
      {"1.0.0+10", "1.0.0+build"},
      {"1.0.0+build", "1.0.0+build.1"},
      {"1.0.0-rc.1+zzz", "1.0.0"},
      {"1.0.0+01", "1.0.0+1"},  // equal values, different text: still ordered, never equal
  };
  for (const auto& c : cases) {
    const auto older = parse_semver(c.older), newer = parse_semver(c.newer);
    ASSERT_TRUE(older && newer) << c.older << " " << c.newer;
    EXPECT_TRUE(compare_versions(*older, *newer) < 0) << c.older << " < " << c.newer;
    EXPECT_TRUE(compare_versions(*newer, *older) > 0) << c.newer << " > " << c.older;
  }
  // Zero is expected only for identical text; the last pair of the table shows that equal numbers
  // alone are not enough.
  for (const char* same : {"1.2.3", "1.2.3-rc.1+b.7"}) {
    EXPECT_TRUE(compare_versions(*parse_semver(same), *parse_semver(same)) == 0) << same;
  }
}

}  // namespace
}  // namespace tidewell::updates
