// The one error type of the update exchange: a kind a caller can branch on and a one-line reason.
#pragma once

#include <string>

namespace tidewell::updates {

enum class ErrorKind {
  InvalidSettings,   // the updater cannot be built from its settings
  InvalidUrl,        // an endpoint or download URL is not an https URL
  Network,           // connection, TLS or transfer failure, including a stalled transfer
  HttpStatus,        // a status outside 200 to 299
  TooLarge,          // a body beyond its size cap
  NoManifest,        // every endpoint was tried and none answered with a manifest
  InvalidManifest,   // not JSON, or JSON that is not a valid manifest
  NoPlatformEntry,   // the manifest has no release for this machine
  InvalidPublicKey,  // the configured public key cannot be decoded
  InvalidSignature,  // the signature text cannot be decoded
  KeyIdMismatch,     // signed with another key
  BadSignature,      // a signature does not verify
  VersionMismatch,   // the signature is bound to another version
  NotAppFolder,      // the install target does not carry the application's mark
  RefusedArchive,    // the archive cannot be unpacked or holds what no release contains
  FileSystem,        // a file operation of the install failed
  PermissionDenied,  // the install target needs administrator rights that were not given
};

struct Error {
  ErrorKind kind;
  std::string message;
};

}  // namespace tidewell::updates
