#include "shell/gtk/page_print.h"

#include "shell/gtk/gobject_ptr.h"

namespace tidewell::shell::gtk {
namespace {

// The print backend's file printer names its file after this setting (else "output").
void propose_file_name(WebKitPrintOperation* print, WebKitWebView* view) {
  const char* title = webkit_web_view_get_title(view);
  auto name = print_file_name(title ? title : "");
  if (!name) return;
  GtkPrintSettings* current = webkit_print_operation_get_print_settings(print);
  GObjectPtr<GtkPrintSettings> settings(current ? gtk_print_settings_copy(current)
                                                : gtk_print_settings_new());
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_BASENAME, name->c_str());
  webkit_print_operation_set_print_settings(print, settings.get());
}

gboolean on_page_print(WebKitWebView* view, WebKitPrintOperation* print, gpointer) {
  propose_file_name(print, view);
  return FALSE;  // WebKit runs its dialog as it would
}

}  // namespace

std::optional<std::string> print_file_name(std::string_view title) {
  std::string name;
  for (char c : title) {
    const auto byte = static_cast<unsigned char>(c);
    name += c == '/' ? '-' : (byte < 0x20 || byte == 0x7f) ? ' ' : c;
  }
  const auto first = name.find_first_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

void print_page(WebKitWebView* view) {
  // The dialog is modal and runs its own loop until it closes; starting it from an idle callback
  // keeps that loop out of the menu's or the key's handler.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* view = static_cast<WebKitWebView*>(data);
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        GObjectPtr<WebKitPrintOperation> print(webkit_print_operation_new(view));
        propose_file_name(print.get(), view);
        webkit_print_operation_run_dialog(print.get(),
                                          GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(view), g_object_unref);
}

void name_print_files_after_the_page(WebKitWebView* view) {
  g_signal_connect(view, "print", G_CALLBACK(on_page_print), nullptr);
}

}  // namespace tidewell::shell::gtk
