// Owning pointers for GLib, GObject and GTK values.
#pragma once

#include <memory>
#include <utility>

#include <glib-object.h>

namespace tidewell::shell::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Wraps an owned callable for a C callback's user data: release() it into GLib, take() it back in
// the callback (or in the destroy notify) so that it is freed exactly once.
template <class F>
struct Boxed {
  static gpointer release(F f) { return std::make_unique<F>(std::move(f)).release(); }
  static std::unique_ptr<F> take(gpointer data) {
    return std::unique_ptr<F>(static_cast<F*>(data));
  }
  static void destroy(gpointer data) { take(data); }
};

// Exceptions never cross GLib's C frames: a handler that throws counts as one that did nothing.
template <class F>
void no_throw(F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (...) {
  }
}

}  // namespace tidewell::shell::gtk
