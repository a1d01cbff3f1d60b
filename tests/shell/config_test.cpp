// Reading the configuration record: this build's own record, the release record, and the errors.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "embedded_config.h"
#include "shell/config.h"

namespace tidewell::shell {
namespace {

// Checks how parse_config turns a JSON record into a Config. Two tests feed it the embedded record
// and the release record read from disk; both pass the result to expect_maker_values for what the
// two records must share, then check what sets them apart: the development flag, the devtools flag
// and the frontend URL. The other tests use small inline records, first for further frontend
// forms, then for malformed input whose error must contain a given fragment.
std::string read_file(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  // A file that can't be opened raises nothing here: the function returns an empty string, which
  // the caller hands on to parse_config.
  s << in.rdbuf();
  return s.str();
}

// Returns void because the ASSERT macros need that. A failed ASSERT leaves this helper only, not
// the test that called it.
void expect_maker_values(const Config& c) {
  EXPECT_EQ(c.product_name, "Tidewell");
  EXPECT_EQ(c.version_text, "0.1.0");
  EXPECT_EQ(c.version, (updates::SemVer{0, 1, 0, {}, {}}));
  EXPECT_EQ(c.identifier, "com.tidewell.desktop");
  EXPECT_EQ(c.identifier.size(), 20u);
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowEntry* main = c.window("main");
  // Fatal, because the lines below dereference the pointer.
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "Tidewell");
  EXPECT_EQ(main->url, "manager");
  EXPECT_FALSE(main->create);
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(main->width, 1280);
  EXPECT_EQ(main->height, 800);
  EXPECT_EQ(main->min_width, 960);
  EXPECT_EQ(main->min_height, 640);
  EXPECT_FALSE(main->max_width);
  EXPECT_FALSE(main->zoom_hotkeys);
  EXPECT_FALSE(main->private_browsing);
  EXPECT_TRUE(c.permissions.empty());
  const auto* deep_links = c.facility("deep-links");
  ASSERT_NE(deep_links, nullptr);
  EXPECT_EQ((*deep_links)["desktopSchemes"], nlohmann::json::array({"tidewell-desktop"}));
  const auto* updater = c.facility("self-updater");
  ASSERT_NE(updater, nullptr);
  EXPECT_EQ((*updater)["endpoints"],
            nlohmann::json::array({"https://tidewell.com/desktop/latest.json"}));
  EXPECT_EQ((*updater)["publicKey"].get<std::string>().size(), 152u);
}

TEST(EmbeddedConfig, DevelopmentBuildLoadsTheDevelopmentUrl) {
  auto c = parse_config(EMBEDDED_CONFIG);
  // The result tests true when it holds a Config and otherwise carries error(), so this check has
  // to come before any use of *c.
  ASSERT_TRUE(c) << c.error();
  expect_maker_values(*c);
  EXPECT_TRUE(c->development);
  EXPECT_TRUE(c->window("main")->devtools);
  auto frontend = c->effective_frontend();
  // std::get throws if the variant holds another alternative, so the form is asserted before the
  // URL is read.
  ASSERT_TRUE(std::holds_alternative<SiteUrl>(frontend));
  EXPECT_EQ(std::get<SiteUrl>(frontend).url, "http://localhost:3000/");
}

TEST(EmbeddedConfig, ReleaseBuildLoadsTheSite) {
  auto c = parse_config(read_file(RELEASE_CONFIG_PATH));
  ASSERT_TRUE(c) << c.error();
  expect_maker_values(*c);
  EXPECT_FALSE(c->development);
  EXPECT_FALSE(c->window("main")->devtools);
  auto frontend = c->effective_frontend();
  ASSERT_TRUE(std::holds_alternative<SiteUrl>(frontend));
  EXPECT_EQ(std::get<SiteUrl>(frontend).url, "https://tidewell.com/");
}

TEST(ParseConfig, OtherFrontendFormsAreReadSoThatStartupCanRejectThem) {
  auto dir = parse_config(
      R"({"product":{"version":"1.0.0"},"site":{"frontend":{"assetDirectory":"dist"}}})");
  ASSERT_TRUE(dir);
  EXPECT_TRUE(std::holds_alternative<AssetDirectory>(dir->effective_frontend()));
  auto files =
      parse_config(R"({"product":{"version":"1.0.0"},"site":{"frontend":{"files":["a.html"]}}})");
  ASSERT_TRUE(files);
  EXPECT_TRUE(std::holds_alternative<FileList>(files->effective_frontend()));
  // With no site entry at all, parsing still succeeds and the frontend stays at std::monostate.
  auto none = parse_config(R"({"product":{"version":"1.0.0"}})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(none->effective_frontend()));
}

TEST(ParseConfig, RejectsMalformedRecords) {
  // Each message is only a fragment of the expected error. Of the versions, "0.1" lacks its third
  // number and "01.1.0" has a leading zero, neither of which Semantic Versioning allows.
  struct Case {
    const char* document;
    const char* message;
  } cases[] = {
      {"not json", "not valid JSON"},
      {"[]", "must be a JSON object"},
      {R"({"product":{"version":"0.1"}})", "not a semantic version"},
      {R"({"product":{"version":"01.1.0"}})", "not a semantic version"},
      {R"({"product":{"version":7}})", "product.version must be text"},
      {R"({"product":{"version":"1.0.0"},"site":{"frontend":{"url":5}}})", "site.frontend"},
      {R"({"product":{"version":"1.0.0"},"windows":{}})", "windows must be a list"},
      {R"({"product":{"version":"1.0.0"},"windows":[{"label":"main","width":"wide"}]})",
       "windows[0].width"},
      {R"({"product":{"version":"1.0.0"},"windows":[{"title":"x"}]})", "label must not be empty"},
      {R"({"product":{"version":"1.0.0"},"windows":[{"label":"main","visible":"no"}]})",
       "windows[0].visible must be a flag"},
      {R"({"product":{"version":"1.0.0"},"facilities":[]})", "facilities must be an object"},
  };
  for (const auto& c : cases) {
    auto result = parse_config(c.document);
    // Fatal, because error() is read next; a record that parses by mistake therefore also ends the
    // loop before the later cases.
    ASSERT_FALSE(result) << c.document;
    EXPECT_NE(result.error().find(c.message), std::string::npos) << result.error();
  }
}

}  // namespace
}  // namespace tidewell::shell
