// libFuzzer target: arbitrary bytes as what arrives on the page channel: the JSON text of an
// envelope, read as the window's handler reads it (size cap included), and the same bytes as the
// message text inside an envelope from a local and from a remote page. Every call is answered with
// some text.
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

  if (answer_page_message(channel, tidewell::shell::read_page_envelope(text)).empty()) std::abort();

  for (const char* page : {"https://tidewell.com/home", "https://elsewhere.example/"}) {
    nlohmann::json wrapped = {{"page", page}, {"message", std::string(text)}};
    if (answer_page_message(channel, wrapped).empty()) std::abort();
  }
  return 0;
}
