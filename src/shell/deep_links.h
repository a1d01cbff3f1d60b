// The deep-link facility: URLs of the application's own schemes given to it by the desktop. A URL
// opened while the application is not running starts it with the URL among its arguments; one
// opened while it runs starts a second process, whose arguments arrive through the
// single-instance hand-off.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/single_instance.h"
#include "url/url.h"

namespace tidewell::shell {

// The arguments after the program path that parse as URLs of one of `schemes`, in their order.
std::vector<url::Url> scheme_urls(std::span<const std::string> arguments,
                                  std::span<const std::string> schemes);

// Kept in the state store; any thread.
class DeepLinks {
 public:
  using Handler = std::function<void(const std::vector<url::Url>&)>;

  DeepLinks(std::vector<std::string> schemes, std::span<const std::string> launch_arguments);

  // The URLs this process was launched with.
  const std::vector<url::Url>& launch_urls() const { return launch_; }
  // `handler` gets the URLs of every later launch, on the thread that delivers them. A launch that
  // carries none is not passed on.
  void on_open_urls(Handler handler);
  // Delivers the arguments of a later launch.
  void open(std::span<const std::string> arguments);

 private:
  const std::vector<std::string> schemes_;
  const std::vector<url::Url> launch_;
  std::mutex mutex_;
  Handler handler_;
};

class DeepLinkFacility final : public Facility {
 public:
  // Later launches reach us through `guard`'s hand-offs.
  DeepLinkFacility(std::vector<std::string> schemes, std::span<const std::string> arguments,
                   SingleInstanceGuard& guard);
  std::string_view name() const override { return "deep-links"; }
  // Puts the DeepLinks record into the state store.
  void on_setup(const AppHandle& app) override;

 private:
  std::shared_ptr<DeepLinks> links_;
};

}  // namespace tidewell::shell
