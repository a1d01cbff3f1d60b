// The decision on calls from pages: which page is local, which name addresses a command family,
// and the text every call is rejected with.
#include <gtest/gtest.h>

#include "shell/page_channel.h"
#include "shell/permissions.h"

namespace tidewell::shell {
namespace {

using nlohmann::json;

const std::string MALFORMED(MALFORMED_CALL);

url::Origin site_origin() {
  return url::parse("http://127.0.0.1:8080/")->origin();
}

TEST(Permissions, CommandFamilyIsTheTextBeforeTheFirstColon) {
  struct Case {
    const char* command;
    std::optional<std::string_view> family;
  } cases[] = {
      {"window:set_title", "window"},
      {"window-state:save_window_state", "window-state"},
      {"deep-link:get_current", "deep-link"},
      {"resources:close", "resources"},
      {"window:", "window"},
      {"window:a:b", "window"},
      {"window", std::nullopt},         // a family's name alone addresses no command of it
      {"Window:close", std::nullopt},   // names are case-sensitive
      {"windows:close", std::nullopt},  // a longer word is not the family
      {"greet", std::nullopt},
      {":window", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(command_family(c.command), c.family) << c.command;
}

TEST(Permissions, OnlyPagesOfTheSiteOriginAreLocal) {
  struct Case {
    const char* page;
    Caller caller;
  } cases[] = {
      {"http://127.0.0.1:8080/manager?x=1#y", Caller::Local},
      {"HTTP://127.0.0.1:8080/other", Caller::Local},  // compared as parsed URLs
      {"blob:http://127.0.0.1:8080/1b4e28ba-2fa1-11d2-883f-0016d3cca427", Caller::Local},
      {"http://127.0.0.1:8081/manager", Caller::Remote},
      {"https://127.0.0.1:8080/manager", Caller::Remote},
      {"http://localhost:8080/manager", Caller::Remote},
      {"data:text/html,<p>offline</p>", Caller::Remote},
      {"about:blank", Caller::Remote},
      {"about:srcdoc", Caller::Remote},
      {"not a url", Caller::Remote},
      {"", Caller::Remote},
  };
  for (const auto& c : cases) EXPECT_EQ(caller_of(c.page, site_origin()), c.caller) << c.page;
  // Without a site origin nothing is local, not even a page whose own origin is opaque.
  EXPECT_EQ(caller_of("data:text/html,x", url::Origin{}), Caller::Remote);
}

TEST(Permissions, EveryCallIsRejectedInTheOrderOriginFamilyThenName) {
  for (auto family : COMMAND_FAMILIES) {
    std::string command = std::string(family) + ":anything";
    for (Caller caller : {Caller::Local, Caller::Remote}) {
      EXPECT_EQ(decide_call(caller, {{"cmd", command}, {"args", {{"label", "main"}}}}),
                "Command " + command + " not allowed by ACL");
    }
  }
  struct Case {
    Caller caller;
    json message;
    std::string rejection;
  } cases[] = {
      {Caller::Local, {{"cmd", "greet"}, {"args", json::object()}}, "Command greet not found"},
      {Caller::Local, {{"cmd", "greet"}}, "Command greet not found"},  // args may be left out
      {Caller::Local, {{"cmd", "window"}}, "Command window not found"},
      {Caller::Local, {{"cmd", ""}}, "Command  not found"},
      {Caller::Local, {{"cmd", "files:read"}}, "Command files:read not found"},
      {Caller::Local,
       {{"cmd", "\u00e9t\u00e9 \U0001F30A"}},
       "Command \u00e9t\u00e9 \U0001F30A not found"},
      {Caller::Remote, {{"cmd", "greet"}}, "Command greet not allowed by ACL"},
      {Caller::Remote, {{"cmd", ""}}, "Command  not allowed by ACL"},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_call(c.caller, c.message), c.rejection) << c.message;
}

TEST(Permissions, AMessageThatIsNotAnObjectWithATextCmdIsMalformed) {
  const json messages[] = {
      "window:close",
      nullptr,
      42,
      true,
      json::array({"window:close"}),
      json::object(),
      {{"args", json::object()}},
      {{"cmd", 5}},
      {{"cmd", nullptr}},
      {{"cmd", json::array({"window:close"})}},
      {{"cmd", {{"name", "window:close"}}}},
      json(json::value_t::discarded),  // what an unparsable message becomes
  };
  for (const auto& message : messages) {
    for (Caller caller : {Caller::Local, Caller::Remote}) {
      EXPECT_EQ(decide_call(caller, message), MALFORMED) << message;
    }
  }
}

TEST(Permissions, ThePermissionSetMustGrantNothing) {
  EXPECT_TRUE(check_permission_set(json::array()));
  EXPECT_FALSE(check_permission_set(json::array({{{"command", "opener:open_url"}}})));
  EXPECT_FALSE(check_permission_set(json::object()));
}

TEST(PageChannel, TheCallerIsThePageTheFrameScriptNames) {
  PageChannel channel{site_origin()};
  const std::string site_page = "http://127.0.0.1:8080/manager";
  struct Case {
    json envelope;
    std::string rejection;
  } cases[] = {
      {{{"page", site_page}, {"message", R"({"cmd":"greet","args":{}})"}},
       "Command greet not found"},
      {{{"page", site_page}, {"message", R"({"cmd":"window:close"})"}},
       "Command window:close not allowed by ACL"},
      {{{"page", "http://127.0.0.1:9999/pay"}, {"message", R"({"cmd":"greet"})"}},
       "Command greet not allowed by ACL"},
      {{{"page", "data:text/html,x"}, {"message", R"({"cmd":"greet"})"}},
       "Command greet not allowed by ACL"},
      {{{"page", site_page}, {"message", R"("greet")"}}, MALFORMED},
      {{{"page", site_page}, {"message", R"({"cmd":"greet")"}}, MALFORMED},  // not JSON
      // The frame script leaves out a message JSON cannot hold.
      {{{"page", site_page}}, MALFORMED},
      {{{"page", site_page}, {"message", {{"cmd", "greet"}}}}, MALFORMED},  // not as text
      // Posted past the frame script: judged whole, as from a remote page.
      {{{"cmd", "greet"}}, "Command greet not allowed by ACL"},
      {{{"page", 5}, {"cmd", "greet"}}, "Command greet not allowed by ACL"},
      {"greet", MALFORMED},
      {nullptr, MALFORMED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_page_message(channel, c.envelope), c.rejection) << c.envelope;
  }
  // A window without a site origin has no local page.
  EXPECT_EQ(answer_page_message(PageChannel{}, cases[0].envelope),
            "Command greet not allowed by ACL");
}

}  // namespace
}  // namespace tidewell::shell
