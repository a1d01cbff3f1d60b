// The injected scripts' text and the self-update switch: pure functions, no window.
#include <gtest/gtest.h>

#include "lib/config.h"
#include "lib/main_window.h"

namespace tidewell {
namespace {

// Compares returned text and flags for three things: how a string is quoted for JavaScript, how an
// origin and a version are filled into the bridge script, and when a configuration turns
// self-updating on. The quoting and updater tests walk tables of inputs and expected results, so a
// new case is a new row. The bridge test relies on the same quoting rules, because its values land
// inside string literals of the script.
TEST(QuoteJsString, KeepsPrintableAsciiEscapesQuotesDropsTheRest) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"0.1.0", R"("0.1.0")"},
      {"https://tidewell.com", R"("https://tidewell.com")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"tab\there\nnewline\r", R"("tabherenewline")"},
      {std::string("nul\0byte", 8), R"("nulbyte")"},
      {"del\x7f", R"("del")"},
      {"caf\xC3\xA9 \xE2\x80\x99 \xF0\x9F\x8C\x8A", R"("caf  ")"},
      {"' single quotes and </script>", R"("' single quotes and </script>")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_js_string(c.in), c.out) << c.in;
}

TEST(BridgeScript, FillsTheTemplate) {
  EXPECT_EQ(bridge_script("https://tidewell.com", "0.1.0"),
            "if (window.location.origin === \"https://tidewell.com\") { "
            "Object.defineProperty(window, 'tidewellDesktop', { value: Object.freeze({ version: "
            "\"0.1.0\" }), writable: false, configurable: false, enumerable: false }); }");
  // Whatever the texts hold, they stay inside their string literals.
  std::string odd = bridge_script("http://a\"b\\c", "1.0.0-\xCE\xB2\"+x\n");
  // The quote and the backslash each gain a backslash, so the literal ends where the template
  // closes it and not in the middle of the value.
  EXPECT_NE(odd.find(R"(=== "http://a\"b\\c"))"), std::string::npos);
  // The two bytes CE B2 and the newline are dropped and the quote is escaped, which leaves
  // 1.0.0-\"+x.
  EXPECT_NE(odd.find(R"(version: "1.0.0-\"+x" })"), std::string::npos);
}

TEST(UpdatesEnabled, NeedsANonBlankTextKey) {
  auto with_updater = [](nlohmann::json settings) {
    shell::Config c;
    c.facilities = nlohmann::json::object();
    // A discarded value marks the row without updater settings: the key is then left out
    // altogether instead of being stored.
    if (!settings.is_discarded()) c.facilities["self-updater"] = settings;
    return c;
  };
  struct Case {
    const char* name;
    nlohmann::json settings;
    bool enabled;
  } cases[] = {
      {"no updater settings", nlohmann::json(nlohmann::json::value_t::discarded), false},
      {"settings not an object", nlohmann::json::array(), false},
      {"no key", {{"endpoints", nlohmann::json::array()}}, false},
      {"key not text", {{"publicKey", 42}}, false},
      {"null key", {{"publicKey", nullptr}}, false},
      {"empty", {{"publicKey", ""}}, false},
      {"ascii blanks", {{"publicKey", " \t\r\n\v\f"}}, false},
      // NBSP, ideographic space, line separator, NEL, em space
      {"unicode blanks",
       {{"publicKey", "\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\xC2\x85\xE2\x80\x83"}},
       false},
      {"zero-width space is not white space", {{"publicKey", "\xE2\x80\x8B"}}, true},
      {"a key", {{"publicKey", "RWQ="}}, true},
      {"a key among blanks", {{"publicKey", "\xE3\x80\x80 k \xC2\xA0"}}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updates_enabled(with_updater(c.settings)), c.enabled) << c.name;
  // Here facilities keeps Config's own default, while the helper above first sets it to an object.
  shell::Config no_facilities;
  EXPECT_FALSE(updates_enabled(no_facilities));
}

}  // namespace
}  // namespace tidewell
