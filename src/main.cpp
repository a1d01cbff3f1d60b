// Entry point: the embedded configuration record, the GTK backend, and the core's startup.
#include "embedded_config.h"
#include "lib/config.h"
#include "lib/startup.h"
#include "shell/gtk/gtk_backend.h"

int main(int argc, char** argv) {
  tidewell::StartOptions options;
  options.arguments.assign(argv, argv + argc);
  return tidewell::run_application(
      [] {
        return tidewell::parse_embedded_config(tidewell::EMBEDDED_CONFIG,
                                               tidewell::EMBEDDED_WINDOW_ICON_RGBA,
                                               tidewell::EMBEDDED_WINDOW_ICON_SIZE);
      },
      tidewell::shell::gtk::make_backend(), std::move(options));
}
