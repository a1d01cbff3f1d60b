// Behaviour of the URL module beyond the WPT data: the C++ API's own choices (bytes that are not
// UTF-8, the raw record accessors, origin comparison) and the URLs the application builds.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "url/form_urlencoded.h"
#include "url/url.h"

namespace {

namespace url = tidewell::url;

url::Url parsed(const std::string& text) {
  auto u = url::parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return u ? *u : url::Url{};
}

TEST(Origin, TuplesCompareByValueAndOpaqueOriginsNever) {
  EXPECT_TRUE(url::same_origin(parsed("https://a.example/x").origin(),
                               parsed("https://A.example:443/y?q").origin()));
  EXPECT_FALSE(url::same_origin(parsed("https://a.example/").origin(),
                                parsed("http://a.example/").origin()));
  EXPECT_FALSE(url::same_origin(parsed("https://a.example/").origin(),
                                parsed("https://a.example:8443/").origin()));
  const auto data = parsed("data:text/plain,x").origin();
  EXPECT_TRUE(data.opaque);
  EXPECT_FALSE(url::same_origin(data, data));
  EXPECT_FALSE(
      url::same_origin(parsed("file:///tmp/x").origin(), parsed("file:///tmp/x").origin()));

  const auto o = parsed("http://localhost:3000/manager").origin();
  EXPECT_EQ(o.serialize(), "http://localhost:3000");
  EXPECT_EQ(o.port, 3000);
  EXPECT_EQ(parsed("https://a.example:443/").origin().port, std::nullopt);
  EXPECT_EQ(parsed("blob:https://a.example/uuid").origin().serialize(), "https://a.example");
}

// Input is bytes: an ill-formed UTF-8 sequence is read as U+FFFD, as a UTF-8 decoder would.
TEST(Parse, IllFormedUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(parsed("https://h.example/a\xFF"
                   "b?\xC3#\xE2\x82")
                .href(),
            "https://h.example/a%EF%BF%BDb?%EF%BF%BD#%EF%BF%BD");
  EXPECT_FALSE(url::parse("https://h\xFF.example/").has_value());  // U+FFFD is no host character
  EXPECT_EQ(parsed(std::string("https://h.example/\0x", 20)).pathname(), "/%00x");
}

TEST(Parse, RawRecordAccessors) {
  const auto u = parsed("https://user:pw@h.example:8080/p?#");
  EXPECT_TRUE(u.has_host());
  EXPECT_TRUE(u.is_special());
  EXPECT_FALSE(u.has_opaque_path());
  EXPECT_EQ(u.port_number(), 8080);
  EXPECT_EQ(u.query(), "");  // present but empty, which search() cannot tell
  EXPECT_EQ(u.fragment(), "");
  EXPECT_EQ(u.search(), "");

  const auto m = parsed("mailto:a@b.example");
  EXPECT_FALSE(m.has_host());
  EXPECT_TRUE(m.has_opaque_path());
  EXPECT_FALSE(m.is_special());
  EXPECT_EQ(m.query(), std::nullopt);
  EXPECT_EQ(m.fragment(), std::nullopt);
}

TEST(Parse, TextBaseOverload) {
  EXPECT_EQ(url::parse("../c?d", "https://h.example/a/b/x")->href(), "https://h.example/a/c?d");
  EXPECT_FALSE(url::parse("/x", "not a base").has_value());
  EXPECT_FALSE(url::parse("x", "data:text/plain,opaque").has_value());
  EXPECT_EQ(url::parse("#f", "data:text/plain,opaque")->href(), "data:text/plain,opaque#f");
}

// The offline page's URL: letters and digits copied, every other byte as upper-case %XX. Such a
// data: URL is its own serialisation.
TEST(Parse, PercentEncodedDataUrlParsesToItself) {
  const std::string html = "<!doctype html>\n<p class=\"x\">Can\xE2\x80\x99t reach it.</p>";
  std::string text = "data:text/html;charset=utf-8,";
  for (unsigned char b : html) {
    if (std::isalnum(b) && b < 0x80) {
      text += static_cast<char>(b);
    } else {
      static constexpr char HEX[] = "0123456789ABCDEF";
      text += '%';
      text += HEX[b >> 4];
      text += HEX[b & 15];
    }
  }
  EXPECT_EQ(parsed(text).href(), text);
  EXPECT_EQ(parsed(text).scheme(), "data");
}

// The sign-in callback: the first occurrence of a name wins there, so order and duplicates matter.
TEST(FormUrlencoded, KeepsOrderDuplicatesAndDecodesLeniently) {
  const url::FormPairs pairs = url::parse_form_urlencoded("code=a+b%2Bc&&code=2&error&=v&x=%ZZ%C3");
  const url::FormPairs expected = {
      {"code", "a b+c"}, {"code", "2"}, {"error", ""}, {"", "v"}, {"x", "%ZZ\xEF\xBF\xBD"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_EQ(url::serialize_form_urlencoded({{"code", "a b/\xC3\xA9*-._~"}, {"error", ""}}),
            "code=a+b%2F%C3%A9*-._%7E&error=");
}

}  // namespace
