// The application's entry point as tests start it in processes of their own: this build's
// configuration with the site and the identifier the test chooses (TIDEWELL_TEST_SITE,
// TIDEWELL_TEST_IDENTIFIER), and the process's own arguments.
#include <cstdlib>

#include "app_driver.h"
#include "lib/startup.h"
#include "shell/gtk/gtk_backend.h"

int main(int argc, char** argv) {
  const char* site = std::getenv("TIDEWELL_TEST_SITE");
  auto config = tidewell::testing::loopback_config(site ? site : "http://127.0.0.1:9/");
  if (const char* identifier = std::getenv("TIDEWELL_TEST_IDENTIFIER")) {
    config.identifier = identifier;
  }
  tidewell::StartOptions options;
  options.arguments.assign(argv, argv + argc);
  return tidewell::run_application([&] { return config; }, tidewell::shell::gtk::make_backend(),
                                   std::move(options));
}
