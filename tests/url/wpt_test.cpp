// Conformance with the Web Platform Tests' URL data (copied into the build tree by CMake).
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "url/form_urlencoded.h"
#include "url/url.h"

namespace {

using nlohmann::json;
using tidewell::url::FormPairs;
using tidewell::url::Url;

bool is_hex4(const std::string& s, std::size_t at) {
  if (at + 4 > s.size()) return false;
  for (std::size_t i = at; i < at + 4; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// Two IDNA cases hold lone UTF-16 surrogate escapes, which the JSON reader rejects. They become
// U+FFFD, as a UTF-16 to UTF-8 conversion does; those cases expect failure either way.
std::string replace_lone_surrogates(std::string text) {
  auto unit_at = [&](std::size_t at) -> unsigned {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u' || !is_hex4(text, at + 2)) {
      return 0;
    }
    return static_cast<unsigned>(std::stoul(text.substr(at + 2, 4), nullptr, 16));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    unsigned unit = unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned next = unit_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;
        continue;
      }
      text.replace(i + 2, 4, "fffd");
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      text.replace(i + 2, 4, "fffd");
    }
    i += 1;  // skips the escaped character, so "\\\\u" is not read as an escape
  }
  return text;
}

// Loads one data file. A missing or unreadable file fails the calling test.
std::optional<json> load(const std::string& name) {
  const std::string path = std::string(TIDEWELL_WPT_URL_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "WPT data missing: " << path;
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  json data = json::parse(replace_lone_surrogates(text.str()), nullptr, /*allow_exceptions=*/false);
  if (data.is_discarded()) {
    ADD_FAILURE() << "WPT data unreadable: " << path;
    return std::nullopt;
  }
  return data;
}

std::string describe(const json& c) {
  return c.dump(-1, ' ', true, json::error_handler_t::replace);
}

void expect_components(const Url& url, const json& c) {
  EXPECT_EQ(url.href(), c["href"].get<std::string>());
  EXPECT_EQ(url.protocol(), c["protocol"].get<std::string>());
  EXPECT_EQ(url.username(), c["username"].get<std::string>());
  EXPECT_EQ(url.password(), c["password"].get<std::string>());
  EXPECT_EQ(url.host(), c["host"].get<std::string>());
  EXPECT_EQ(url.hostname(), c["hostname"].get<std::string>());
  EXPECT_EQ(url.port(), c["port"].get<std::string>());
  EXPECT_EQ(url.pathname(), c["pathname"].get<std::string>());
  EXPECT_EQ(url.search(), c["search"].get<std::string>());
  EXPECT_EQ(url.hash(), c["hash"].get<std::string>());
  if (c.contains("origin")) {
    EXPECT_EQ(url.origin().serialize(), c["origin"].get<std::string>());
  }
  if (c.contains("searchParams")) {
    auto pairs = tidewell::url::parse_form_urlencoded(url.query().value_or(""));
    EXPECT_EQ(tidewell::url::serialize_form_urlencoded(pairs),
              c["searchParams"].get<std::string>());
  }
}

// One case of urltestdata.json: the input parses to the expected components, or fails; an input
// that fails also fails as the base of "about:blank"; a serialised href parses to itself.
void run_url_case(const json& c) {
  const std::string input = c["input"].get<std::string>();
  std::optional<Url> base;
  if (!c["base"].is_null()) {
    auto parsed = tidewell::url::parse(c["base"].get<std::string>());
    ASSERT_TRUE(parsed.has_value()) << "the base parses";
    base = *parsed;
  }
  auto url = tidewell::url::parse(input, base ? &*base : nullptr);
  if (c.value("failure", false)) {
    EXPECT_FALSE(url.has_value()) << "got " << (url ? url->href() : "");
    EXPECT_FALSE(tidewell::url::parse("about:blank", input).has_value());
    return;
  }
  ASSERT_TRUE(url.has_value());
  expect_components(*url, c);
  auto again = tidewell::url::parse(url->href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->href(), url->href());
}

TEST(WptUrl, UrlTestData) {
  auto data = load("urltestdata.json");
  if (!data) return;
  int cases = 0;
  for (const auto& c : *data) {
    if (!c.is_object()) continue;  // comments
    ++cases;
    SCOPED_TRACE(describe(c));
    run_url_case(c);
  }
  EXPECT_EQ(cases, 891);
}

// Its one case holds lone surrogates; read as U+FFFD, as a UTF-16 to UTF-8 conversion does, the
// input is what a UTF-8 caller would pass.
TEST(WptUrl, UrlTestDataJavascriptOnly) {
  auto data = load("urltestdata-javascript-only.json");
  if (!data) return;
  for (const auto& c : *data) {
    if (!c.is_object()) continue;
    SCOPED_TRACE(describe(c));
    run_url_case(c);
  }
}

// Host cases run as "https://<input>/x", as the WPT harness does.
void run_host_case(const json& c, const std::string& input) {
  auto url = tidewell::url::parse("https://" + input + "/x");
  if (c["output"].is_null()) {
    EXPECT_FALSE(url.has_value()) << "got " << (url ? url->href() : "");
    return;
  }
  ASSERT_TRUE(url.has_value());
  const std::string output = c["output"].get<std::string>();
  EXPECT_EQ(url->host(), output);
  EXPECT_EQ(url->hostname(), output);
  EXPECT_EQ(url->pathname(), "/x");
  EXPECT_EQ(url->href(), "https://" + output + "/x");
}

TEST(WptUrl, ToAscii) {
  auto data = load("toascii.json");
  if (!data) return;
  for (const auto& c : *data) {
    if (!c.is_object()) continue;
    SCOPED_TRACE(describe(c));
    run_host_case(c, c["input"].get<std::string>());
  }
}

// The IDNA data: ":", "/", "?", "#" and "\" are percent-encoded first so that they reach the host
// parser; empty inputs are not URL hosts and are left out, as WPT does.
// CJK Unified Ideographs Extension J (U+323B0 to U+3347F) arrived with Unicode 17.0; ICU 72, which
// implements Unicode 15.0, treats them as unassigned and so disallowed.
bool has_unicode_17_ideograph(const std::string& utf8) {
  for (std::size_t i = 0; i + 3 < utf8.size(); ++i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(utf8[i + k]); };
    if ((b(0) & 0xF8) != 0xF0) continue;
    unsigned cp = ((b(0) & 7u) << 18) | ((b(1) & 63u) << 12) | ((b(2) & 63u) << 6) | (b(3) & 63u);
    if (cp >= 0x323B0 && cp <= 0x3347F) return true;
  }
  return false;
}

// Returns the number of cases that fail for a documented reason (checked to still fail).
int run_idna_file(const std::string& name) {
  int known_failures = 0;
  auto data = load(name);
  if (!data) return known_failures;
  for (const auto& c : *data) {
    if (!c.is_object()) continue;
    std::string input = c["input"].get<std::string>();
    if (input.empty()) continue;
    SCOPED_TRACE(describe(c));
    if (!c["output"].is_null() && has_unicode_17_ideograph(input)) {
      // Known failure, kept visible: ICU 72 knows nothing of these ideographs, so the host fails.
      ++known_failures;
      EXPECT_FALSE(tidewell::url::parse("https://" + input + "/x").has_value())
          << "ICU now knows CJK Extension J: move this case back to the normal checks";
      continue;
    }
    std::string escaped;
    for (char ch : input) {
      switch (ch) {
        case ':':
          escaped += "%3A";
          break;
        case '/':
          escaped += "%2F";
          break;
        case '?':
          escaped += "%3F";
          break;
        case '#':
          escaped += "%23";
          break;
        case '\\':
          escaped += "%5C";
          break;
        default:
          escaped += ch;
      }
    }
    run_host_case(c, escaped);
  }
  return known_failures;
}

TEST(WptUrl, IdnaTestV2) {
  // Three cases hold Extension J ideographs (U+32931, U+32B9A) and expect success.
  EXPECT_EQ(run_idna_file("IdnaTestV2.json"), 3);
}
TEST(WptUrl, IdnaTestV2Removed) {
  EXPECT_EQ(run_idna_file("IdnaTestV2-removed.json"), 0);
}

// The UTF-8 column: the input as a special URL's query and as its fragment.
TEST(WptUrl, PercentEncoding) {
  auto data = load("percent-encoding.json");
  if (!data) return;
  for (const auto& c : *data) {
    if (!c.is_object()) continue;
    SCOPED_TRACE(describe(c));
    const std::string input = c["input"].get<std::string>();
    const std::string expected = c["output"]["utf-8"].get<std::string>();
    auto url = tidewell::url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->search(), "?" + expected);
    EXPECT_EQ(url->hash(), "#" + expected);
  }
}

FormPairs to_pairs(const json& list) {
  FormPairs pairs;
  for (const auto& p : list) pairs.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
  return pairs;
}

TEST(WptUrl, FormUrlencodedParser) {
  auto data = load("urlencoded-parser.json");
  if (!data) return;
  for (const auto& c : *data) {
    SCOPED_TRACE(describe(c));
    EXPECT_EQ(tidewell::url::parse_form_urlencoded(c["input"].get<std::string>()),
              to_pairs(c["output"]));
  }
}

TEST(WptUrl, FormUrlencodedSerializer) {
  auto data = load("urlencoded-serializer.json");
  if (!data) return;
  for (const auto& c : *data) {
    SCOPED_TRACE(describe(c));
    EXPECT_EQ(tidewell::url::serialize_form_urlencoded(to_pairs(c["pairs"])),
              c["output"].get<std::string>());
  }
}

TEST(WptUrl, FormUrlencodedRoundTrip) {
  auto data = load("urlencoded-roundtrip.json");
  if (!data) return;
  for (const auto& c : *data) {
    SCOPED_TRACE(describe(c));
    auto pairs = tidewell::url::parse_form_urlencoded(c["input"].get<std::string>());
    EXPECT_EQ(tidewell::url::serialize_form_urlencoded(pairs), c["output"].get<std::string>());
  }
}

}  // namespace
