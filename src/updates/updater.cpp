/*
 * Validates the settings once, then uses them to ask the endpoints for a release and to fetch its
 * archive. make_updater keeps the parsed version beside the settings, and check passes it on when
 * choosing a release from the manifest. The resulting descriptor goes to download, which releases
 * the bytes only after verify_archive accepts them.
 */
#include "updates/updater.h"

#include <utility>

#include "updates/endpoint.h"
#include "updates/minisign.h"
#include "url/url.h"

namespace tidewell::updates {

std::expected<Updater, Error> make_updater(UpdaterSettings settings) {
  if (settings.endpoints.empty()) {
    return std::unexpected(Error{ErrorKind::InvalidSettings, "no update endpoint"});
  }
  for (const auto& endpoint : settings.endpoints) {
    const auto url = tidewell::url::parse(endpoint);
    if (!url || url->scheme() != "https") {
      return std::unexpected(
          Error{ErrorKind::InvalidSettings, "update endpoint is not an https URL: " + endpoint});
    }
  }
  // The decoded key is only tested here; the settings keep the text form, which verify_archive
  // passes on for each verification.
  if (auto key = decode_public_key(settings.public_key); !key) {
    return std::unexpected(Error{ErrorKind::InvalidSettings, key.error().message});
  }
  const auto current = parse_semver(settings.current_version);
  if (!current) {
    return std::unexpected(
        Error{ErrorKind::InvalidSettings,
              "current version is not a semantic version: " + settings.current_version});
  }
  return Updater{std::move(settings), *current};
}

std::string user_agent(const Updater& updater) {
  return "Tidewell/" + updater.settings.current_version;
}

std::expected<std::optional<UpdateDescriptor>, Error> check(const Updater& updater) {
  const auto& s = updater.settings;
  std::optional<Error> last_network_error;
  // Only a network error or an unsuccessful status moves on to the next endpoint; any other
  // outcome is final.
  for (const auto& endpoint : s.endpoints) {
    auto url = endpoint_url(endpoint, s.target, s.current_version);
    if (!url) return std::unexpected(url.error());
    auto response = http_get({.url = std::move(*url),
                              .accept = "application/json",
                              .user_agent = user_agent(updater),
                              .max_body = s.http.max_manifest_bytes},
                             s.http);
    if (!response) {
      if (response.error().kind != ErrorKind::Network) return std::unexpected(response.error());
      last_network_error = response.error();
      continue;
    }
    // Tested before is_success because 204 is itself a 2xx status, and its empty body would
    // otherwise reach the manifest parser.
    if (response->status == 204) return std::nullopt;
    if (!is_success(response->status)) continue;
    const std::string_view body(reinterpret_cast<const char*>(response->body.data()),
                                response->body.size());
    const auto manifest = parse_manifest(body);
    // A malformed manifest ends the check, even when further endpoints remain.
    if (!manifest) return std::unexpected(manifest.error());
    return choose_release(*manifest, updater.current_version, platform_keys(s.target));
  }
  // A network error outranks bad statuses, whatever their order: one unreachable endpoint and one
  // answering 500 give the network error, while 404 from all of them gives NoManifest.
  if (last_network_error) return std::unexpected(*last_network_error);
  return std::unexpected(Error{ErrorKind::NoManifest, "no endpoint answered with a manifest"});
}

std::expected<std::vector<std::uint8_t>, Error> download(const Updater& updater,
                                                         const UpdateDescriptor& update) {
  // make_updater checked only the endpoints; this URL arrives with the descriptor, so its scheme
  // is tested separately.
  const auto url = tidewell::url::parse(update.download_url);
  if (!url || url->scheme() != "https") {
    return std::unexpected(
        Error{ErrorKind::InvalidUrl, "download URL is not an https URL: " + update.download_url});
  }
  auto response = http_get({.url = url->href(),
                            .accept = "application/octet-stream",
                            .user_agent = user_agent(updater),
                            .max_body = updater.settings.http.max_archive_bytes},
                           updater.settings.http);
  if (!response) return std::unexpected(response.error());
  if (!is_success(response->status)) {
    return std::unexpected(Error{ErrorKind::HttpStatus, "download answered with status " +
                                                            std::to_string(response->status)});
  }
  // Runs on the complete body before it is handed out; on failure the bytes are dropped with the
  // response.
  if (auto ok = verify_archive(updater, update, response->body); !ok) {
    return std::unexpected(ok.error());
  }
  // The body is a member of a local, which a plain return would copy; the move avoids duplicating
  // the whole archive.
  return std::move(response->body);
}

std::expected<void, Error> verify_archive(const Updater& updater, const UpdateDescriptor& update,
                                          std::span<const std::uint8_t> archive) {
  return verify_archive(archive, update.signature, updater.settings.public_key, update.version);
}

}  // namespace tidewell::updates
