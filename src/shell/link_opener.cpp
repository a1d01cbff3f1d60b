/*
 * Puts a shared LinkOpener into the application's state store at setup and finds it there again by
 * its type. A null opener is not stored, so callers of link_opener must be ready for a null
 * result.
 */
#include "shell/link_opener.h"

namespace tidewell::shell {
namespace {

class LinkOpenerFacility final : public Facility {
 public:
  explicit LinkOpenerFacility(std::shared_ptr<LinkOpener> opener) : opener_(std::move(opener)) {}
  std::string_view name() const override { return "link-opener"; }
  void on_setup(const AppHandle& app) override {
    if (opener_) app.state().manage(opener_);
  }

 private:
  std::shared_ptr<LinkOpener> opener_;
};

}  // namespace

std::unique_ptr<Facility> make_link_opener_facility(std::shared_ptr<LinkOpener> opener) {
  return std::make_unique<LinkOpenerFacility>(std::move(opener));
}

std::shared_ptr<LinkOpener> link_opener(const AppHandle& app) {
  return app.state().try_get<LinkOpener>();
}

}  // namespace tidewell::shell
