// tidewell-url: parses one input per line from standard input and prints one JSON object per line.
//   tidewell-url [--base URL]   URL components and origin, or {"failure": true}
//   tidewell-url --form         application/x-www-form-urlencoded pairs and their reserialisation
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "url/form_urlencoded.h"
#include "url/url.h"

namespace {

using tidewell::url::Url;

constexpr std::string_view USAGE = "usage: tidewell-url [--base URL | --form] < lines\n";

// The ordered JSON type keeps keys in insertion order, so this list fixes the field order of the
// output.
nlohmann::ordered_json describe(const Url& url) {
  return {
      {"href", url.href()},
      {"protocol", url.protocol()},
      {"username", url.username()},
      {"password", url.password()},
      {"host", url.host()},
      {"hostname", url.hostname()},
      {"port", url.port()},
      {"pathname", url.pathname()},
      {"search", url.search()},
      {"hash", url.hash()},
      {"origin", url.origin().serialize()},
  };
}

// For `a=1&b=2` the result is `{"pairs":[["a","1"],["b","2"]],"serialized":"a=1&b=2"}`. Starting
// from an explicit array makes a line without pairs give `[]` rather than `null`.
nlohmann::ordered_json describe_form(std::string_view line) {
  auto pairs = tidewell::url::parse_form_urlencoded(line);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& [name, value] : pairs) list.push_back({name, value});
  return {{"pairs", list}, {"serialized", tidewell::url::serialize_form_urlencoded(pairs)}};
}

void print(const nlohmann::ordered_json& j) {
  // Indent -1 keeps each object on one line. The replace handler substitutes U+FFFD for invalid
  // UTF-8, where the default would throw and end the run.
  std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> base_text;
  bool form = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // A trailing `--base` without a value falls through to the usage error. If repeated, the last
    // value wins.
    if (arg == "--base" && i + 1 < argc) {
      base_text = argv[++i];
    } else if (arg == "--form") {
      form = true;
    } else {
      std::cerr << USAGE;
      return 2;
    }
  }
  if (form && base_text) {
    std::cerr << USAGE;
    return 2;
  }

  // Parsed once, before any input is read, so a bad base exits with 2 and prints no JSON.
  std::optional<Url> base;
  if (base_text) {
    auto parsed = tidewell::url::parse(*base_text);
    if (!parsed) {
      std::cerr << "tidewell-url: the base is not a URL\n";
      return 2;
    }
    base = *std::move(parsed);
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (form) {
      print(describe_form(line));
      continue;
    }
    // An unparsable line still prints its own object, keeping output aligned with input, and the
    // exit status stays 0.
    auto url = tidewell::url::parse(line, base ? &*base : nullptr);
    print(url ? describe(*url) : nlohmann::ordered_json{{"failure", true}});
  }
  return 0;
}
