/*
 * Builds the shared record, filling both site URLs from one argument.
 */
#include "lib/shared.h"

namespace tidewell {

std::shared_ptr<Shared> create_shared(const url::Url& site_url) {
  return std::make_shared<Shared>(site_url, site_url);
}

}  // namespace tidewell
