// application/x-www-form-urlencoded parsing and serialising, as the WHATWG URL Standard defines.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidewell::url {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

FormPairs parse_form_urlencoded(std::string_view input);
std::string serialize_form_urlencoded(const FormPairs& pairs);

}  // namespace tidewell::url
