/*
 * Checks the way from a server's reply to a download, mostly with tables of rows run through one
 * loop. A manifest text goes through parse_manifest, and what it yields goes on to choose_release
 * with the running version and the machine's keys, so one table covers the errors of both steps.
 * Further tests pin the date-time syntax, the order of platform keys and the filling of endpoint
 * placeholders. The tests share only constants and need no order.
 */
#include "updates/manifest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "updates/endpoint.h"

namespace tidewell::updates {
namespace {

// The third value is the installer kind: it earns the build a second, more specific platform key.
const Target LINUX_X86_64{"linux", "x86_64", "app"};

// The loop looks at error first, then version. A row with an error ignores the later fields; a row
// with neither expects success without a release.
struct ManifestCase {
  const char* name;
  std::string json;
  // Expected: an error kind, or nothing (no update), or the chosen version, URL and key.
  std::optional<ErrorKind> error = {};
  std::optional<std::string> version = {};
  std::string url = {};
  // Empty beside a set version is an expectation too: the release came from the top-level url and
  // signature.
  std::optional<std::string> key = {};
};

// A bare member without outer braces, to be spliced into an object. Each entry has its own URL, so
// the URL shows which one was chosen.
const std::string BOTH_PLATFORMS =
    R"("platforms": {"darwin-x86_64": {"url": "https://x/mac", "signature": "m"},
                     "linux-x86_64": {"url": "https://x/plain", "signature": "p"},
                     "linux-x86_64-app": {"url": "https://x/app", "signature": "a", "extra": 1}})";

// The comma is fixed, so rest must hold at least one member for the JSON to be well formed.
// Nothing is escaped.
std::string with_version(const std::string& version, const std::string& rest) {
  return R"({"version": ")" + version + R"(", )" + rest + "}";
}

TEST(Manifest, ChoosesTheReleaseForThisMachine) {
  const auto invalid = ErrorKind::InvalidManifest;
  // The rows also fix which finding wins. A defect in another platform's entry rejects the whole
  // manifest though ours is fine, and version 0.0.1 without entries is no update rather than
  // NoPlatformEntry.
  const ManifestCase cases[] = {
      {"newer, key with installer kind first",
       with_version("0.2.0", BOTH_PLATFORMS),
       {},
       "0.2.0",
       "https://x/app",
       "linux-x86_64-app"},
      {"only the key without installer kind",
       with_version("0.2.0", R"("platforms": {"linux-x86_64": {"url": "https://x/p",
                                                               "signature": "p"}})"),
       {},
       "0.2.0",
       "https://x/p",
       "linux-x86_64"},
      {"only other platforms",
       with_version("0.2.0", R"("platforms": {"darwin-x86_64": {"url": "u", "signature": "s"}})"),
       ErrorKind::NoPlatformEntry},
      {"same version", with_version("0.1.0", BOTH_PLATFORMS), {}, {}},
      {"older version", with_version("0.0.9", BOTH_PLATFORMS), {}, {}},
      {"pre-release of the running version", with_version("0.1.0-rc.1", BOTH_PLATFORMS), {}, {}},
      {"older and no entry for us is still no update",
       with_version("0.0.1", R"("platforms": {})"),
       {},
       {}},
      {"greater build metadata is newer",
       with_version("0.1.0+2", BOTH_PLATFORMS),
       {},
       "0.1.0+2",
       "https://x/app",
       "linux-x86_64-app"},
      {"leading v characters",
       with_version("vvv0.3.0-beta.1", BOTH_PLATFORMS),
       {},
       "0.3.0-beta.1",
       "https://x/app",
       "linux-x86_64-app"},
      {"\"name\" in place of \"version\"",
       R"({"name": "v0.2.0", "url": "https://x/top", "signature": "t"})",
       {},
       "0.2.0",
       "https://x/top",
       std::nullopt},
      {"top-level entry, notes and unknown fields",
       R"({"version": "0.2.0", "notes": "n", "pub_date": "2026-12-16T10:00:00Z",
           "url": "https://x/top", "signature": "t", "future": [1, 2]})",
       {},
       "0.2.0",
       "https://x/top",
       std::nullopt},
      {"\"platforms\" wins over the top-level entry",
       with_version("0.2.0", R"("url": "https://x/top", "signature": "t", )" + BOTH_PLATFORMS),
       {},
       "0.2.0",
       "https://x/app",
       "linux-x86_64-app"},
      {"no platforms and no signature", R"({"version": "0.2.0", "url": "https://x/top"})", invalid},
      {"no platforms and no url", R"({"version": "0.2.0", "signature": "t"})", invalid},
      {"entry without signature",
       with_version("0.2.0", R"("platforms": {"linux-x86_64-app": {"url": "u"}})"), invalid},
      {"entry of another platform without url",
       with_version("0.2.0", R"("platforms": {"linux-x86_64": {"url": "u", "signature": "s"},
                                             "windows-x86_64": {"signature": "s"}})"),
       invalid},
      {"entry that is not an object",
       with_version("0.2.0", R"("platforms": {"linux-x86_64-app": "u"})"), invalid},
      {"platforms not an object", with_version("0.2.0", R"("platforms": [])"), invalid},
      {"pub_date not RFC 3339",
       with_version("0.2.0", R"("pub_date": "2026-12-16 10:00:00", )" + BOTH_PLATFORMS), invalid},
      {"pub_date not a string", with_version("0.2.0", R"("pub_date": 1, )" + BOTH_PLATFORMS),
       invalid},
      {"notes not a string", with_version("0.2.0", R"("notes": {}, )" + BOTH_PLATFORMS), invalid},
      {"no version", "{" + BOTH_PLATFORMS + "}", invalid},
      {"version not a string", R"({"version": 2, "url": "u", "signature": "s"})", invalid},
      {"version not semantic", with_version("0.2", BOTH_PLATFORMS), invalid},
      {"not JSON", "<html>update</html>", invalid},
      {"empty body", "", invalid},
      {"JSON but not an object", R"(["0.2.0"])", invalid},
      {"invalid UTF-8 in a string", "{\"version\": \"0.2.0\", \"notes\": \"\xff\"}", invalid},
      {"deeply nested", std::string(100000, '['), invalid},
  };
  // Semantic Versioning gives build metadata no rank, yet 0.1.0+2 must count as newer than this
  // version; 0.1.0-rc.1 is older.
  const SemVer running = *parse_semver("0.1.0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto manifest = parse_manifest(c.json);
    // A parse error is wrapped again to fit the type that choose_release returns, so both failures
    // reach the same check below.
    const auto result = manifest ? choose_release(*manifest, running, platform_keys(LINUX_X86_64))
                                 : std::unexpected(manifest.error());
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, *c.error) << result.error().message;
      continue;
    }
    ASSERT_TRUE(result) << result.error().message;
    // Two layers: the outer result says whether the choice worked, the inner optional whether
    // there is something newer to install.
    if (!c.version) {
      EXPECT_FALSE(*result);
      continue;
    }
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->version, *c.version);
    EXPECT_EQ((*result)->download_url, c.url);
    EXPECT_EQ((*result)->platform_key, c.key);
  }
}

TEST(Manifest, ReadsRfc3339DateTimes) {
  // Edges that must pass: lower-case t and z, second 60, the leap day of 2024, year 0000 and an
  // offset of 23:59.
  for (const char* valid :
       {"2026-12-16T10:00:00Z", "2026-12-16t10:00:00z", "2026-12-16T10:00:00.123456+01:00",
        "2024-02-29T23:59:60-05:30", "0000-01-01T00:00:00+23:59"}) {
    EXPECT_TRUE(is_rfc3339_date_time(valid)) << valid;
  }
  // Days depend on month and year: 29 February fails in 2023, 31 April always. Offsets need their
  // colon and stay below 24:00, and not even a space may follow the zone.
  for (const char* invalid :
       {"", "2026-12-16", "2026-12-16T10:00:00", "2026-12-16 10:00:00Z", "2026-12-16T10:00Z",
        "2023-02-29T10:00:00Z", "2026-04-31T10:00:00Z", "2026-13-01T10:00:00Z",
        "2026-00-01T10:00:00Z", "2026-12-16T24:00:00Z", "2026-12-16T10:60:00Z",
        "2026-12-16T10:00:61Z", "2026-12-16T10:00:00.Z", "2026-12-16T10:00:00+0100",
        "2026-12-16T10:00:00+24:00", "2026-12-16T10:00:00Z ", "26-12-16T10:00:00Z",
        "2026-12-16T10:00:00\xef\xbc\xba"}) {
    EXPECT_FALSE(is_rfc3339_date_time(invalid)) << invalid;
  }
}

TEST(Manifest, PlatformKeysOfABuild) {
  // The order matters: the specific key comes first, and with both entries present the table above
  // expects the one for "linux-x86_64-app".
  EXPECT_EQ(platform_keys(LINUX_X86_64),
            (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
  EXPECT_EQ(platform_keys({"linux", "aarch64", std::nullopt}),
            (std::vector<std::string>{"linux-aarch64"}));
  // This is the real build's target, so the architecture stays open; the size check keeps keys[0]
  // valid.
  const auto keys = platform_keys(build_target());
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys[0].starts_with("linux-") && keys[0].ends_with("-app")) << keys[0];
}

struct EndpointCase {
  const char* endpoint;
  const char* version;
  const char* expected;  // nullptr: rejected
};

TEST(Endpoint, ReplacesPlaceholdersAndRequiresHttps) {
  const EndpointCase cases[] = {
      {"https://tidewell.test/desktop/latest.json", "0.1.0",
       "https://tidewell.test/desktop/latest.json"},
      {"https://tidewell.test/{{target}}/{{arch}}/{{bundle_type}}?v={{current_version}}",
       "1.0.0+build.5", "https://tidewell.test/linux/x86_64/app?v=1.0.0%2Bbuild.5"},
      {"https://tidewell.test/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D",
       "0.1.0", "https://tidewell.test/linux-x86_64/0.1.0"},
      // Controls and non-ASCII in the version are encoded before the URL is parsed.
      {"https://tidewell.test/?v={{current_version}}", "1.0.0+\xc3\xa9\t",
       "https://tidewell.test/?v=1.0.0%2B%C3%A9%09"},
      {"https://tidewell.test/{{unknown}}", "0.1.0", "https://tidewell.test/%7B%7Bunknown%7D%7D"},
      {"http://tidewell.test/latest.json", "0.1.0", nullptr},
      {"{{target}}://tidewell.test/", "0.1.0", nullptr},
      {"https://tide well.test/", "0.1.0", nullptr},
      {"latest.json", "0.1.0", nullptr},
  };
  for (const auto& c : cases) {
    const auto url = endpoint_url(c.endpoint, LINUX_X86_64, c.version);
    if (c.expected == nullptr) {
      ASSERT_FALSE(url) << c.endpoint;
      EXPECT_EQ(url.error().kind, ErrorKind::InvalidUrl);
    } else {
      ASSERT_TRUE(url) << c.endpoint << ": " << url.error().message;
      EXPECT_EQ(*url, c.expected);
    }
  }
  // A missing installer kind yields a word, not an empty text that would leave a gap in the
  // address.
  EXPECT_EQ(replace_placeholders("{{bundle_type}}", {"linux", "x86", std::nullopt}, "0.1.0"),
            "unknown");
}

}  // namespace
}  // namespace tidewell::updates
