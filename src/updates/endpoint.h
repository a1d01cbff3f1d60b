// Update endpoints: placeholder replacement and the URL actually requested.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "updates/error.h"
#include "updates/manifest.h"

namespace tidewell::updates {

// Replaces "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}": their
// percent-encoded forms first, then the plain ones, each group in that order.
std::string replace_placeholders(std::string_view endpoint, const Target& target,
                                 std::string_view current_version);

// The replaced endpoint parsed as a URL and serialised; it must be https.
std::expected<std::string, Error> endpoint_url(std::string_view endpoint, const Target& target,
                                               std::string_view current_version);

}  // namespace tidewell::updates
