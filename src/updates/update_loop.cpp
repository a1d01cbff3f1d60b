/*
 * Runs update cycles on a background thread and hands the result to the exit step through objects
 * registered in the application state. start_update_loop registers them before the thread exists;
 * the thread waits for the first page load, then repeats a cycle that leaves a downloaded release
 * in the pending slot. install_pending empties that slot.
 */
#include "updates/update_loop.h"

#include <system_error>
#include <thread>

#include "shell/self_updater.h"
#include "updates/pending.h"

namespace tidewell::updates {

void FirstPageLoad::end() {
  {
    // The flag changes under the mutex, so a waiter that has just tested it cannot go to sleep and
    // miss the notification.
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  ended_changed_.notify_all();
}

bool FirstPageLoad::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate returns at once when the load ended before the wait began, and absorbs spurious
  // wake-ups.
  return ended_changed_.wait_for(lock, timeout, [this] { return ended_; });
}

std::expected<void, std::string> start_update_loop(const shell::AppHandle& app) {
  app.state().manage(std::make_shared<Pending>());
  app.state().manage(std::make_shared<FirstPageLoad>());
  try {
    // The capture is evaluated on the calling thread, after both registrations; the thread uses
    // the pointer without a null check.
    std::thread([app, first_page_load = app.state().try_get<FirstPageLoad>()] {
      first_page_load->wait(FIRST_CYCLE_LATEST);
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

void first_page_load_ended(const shell::AppHandle& app) {
  if (auto first_page_load = app.state().try_get<FirstPageLoad>()) first_page_load->end();
}

void run_update_cycle(const shell::AppHandle& app) {
  const auto pending = app.state().try_get<Pending>();
  const auto self_updater = app.state().try_get<shell::SelfUpdater>();
  if (!pending || !self_updater) return;
  // Copies out only the version, so the slot is not held during the network requests below.
  const auto pending_version = pending->slot.update(
      [](const auto& slot) { return slot ? std::optional(slot->update.version) : std::nullopt; });

  const auto updater = self_updater->updater();
  if (!updater) return;
  auto update = check(*updater);
  if (!update || !*update) return;
  // An empty slot gives nullopt, which equals no version, so the download goes ahead.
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
  // Taking the update empties the slot, so a second call finds nothing to install.
  auto taken = pending->slot.update([](auto& slot) { return std::exchange(slot, std::nullopt); });
  if (!taken || !self_updater) return;
  (void)self_updater->install(taken->update, taken->bytes);  // nothing is shown or logged
}

}  // namespace tidewell::updates
