#include "updates/update_loop.h"

#include <system_error>
#include <thread>

#include "shell/self_updater.h"
#include "updates/pending.h"

namespace tidewell::updates {

std::expected<void, std::string> start_update_loop(const shell::AppHandle& app) {
  app.state().manage(std::make_shared<Pending>());
  try {
    std::thread([app] {
      for (;;) {
        run_update_cycle(app);
        std::this_thread::sleep_for(UPDATE_INTERVAL);
      }
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string("cannot start the update thread: ") + error.what());
  }
  return {};
}

void run_update_cycle(const shell::AppHandle& app) {
  const auto pending = app.state().try_get<Pending>();
  const auto self_updater = app.state().try_get<shell::SelfUpdater>();
  if (!pending || !self_updater) return;
  const auto pending_version = pending->slot.update(
      [](const auto& slot) { return slot ? std::optional(slot->update.version) : std::nullopt; });

  const auto updater = self_updater->updater();
  if (!updater) return;
  auto update = check(*updater);
  if (!update || !*update) return;
  if (pending_version == (*update)->version) return;  // already downloaded
  auto bytes = download(*updater, **update);
  if (!bytes) return;
  PendingUpdate fresh{std::move(**update), std::move(*bytes)};
  // The replaced update is released after the lock, not under it.
  auto replaced =
      pending->slot.update([&](auto& slot) { return std::exchange(slot, std::move(fresh)); });
}

void install_pending(const shell::AppHandle& app) {
  const auto pending = app.state().try_get<Pending>();
  const auto self_updater = app.state().try_get<shell::SelfUpdater>();
  if (!pending) return;
  auto taken = pending->slot.update([](auto& slot) { return std::exchange(slot, std::nullopt); });
  if (!taken || !self_updater) return;
  (void)self_updater->install(taken->update, taken->bytes);  // nothing is shown or logged
}

}  // namespace tidewell::updates
