// The application-wide record of the self-update flow: the release that is downloaded, verified
// and waiting to be installed at quit.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lib/guarded.h"
#include "updates/manifest.h"

namespace tidewell::updates {

struct PendingUpdate {
  UpdateDescriptor update;
  std::vector<std::uint8_t> bytes;  // the archive exactly as downloaded; its signature verified
};

// Registered in the state store by start_update_loop; starts empty. A pending update is replaced
// whole, never edited, and lives only in memory.
struct Pending {
  Guarded<std::optional<PendingUpdate>> slot;
};

}  // namespace tidewell::updates
