// libFuzzer target: arbitrary bytes as what arrives on the page channel: the JSON text of an
// envelope, as the window's handler reads it, and the same bytes as the message text inside an
// envelope from a local and from a remote page. Every call is answered with some text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/page_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tidewell::shell::answer_page_message;
  static const tidewell::shell::PageChannel channel{
      tidewell::url::parse("https://tidewell.com/")->origin()};
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto envelope = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (answer_page_message(channel, envelope).empty()) std::abort();

  for (const char* page : {"https://tidewell.com/home", "https://elsewhere.example/"}) {
    nlohmann::json wrapped = {{"page", page}, {"message", std::string(text)}};
    if (answer_page_message(channel, wrapped).empty()) std::abort();
  }
  return 0;
}
