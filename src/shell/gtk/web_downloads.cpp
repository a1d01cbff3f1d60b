#include "shell/gtk/web_downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "shell/gtk/gobject_ptr.h"

namespace tidewell::shell::gtk {
namespace {

constexpr const char* FAILED_KEY = "tidewell-download-failed";
constexpr const char* MADE_KEY = "tidewell-download-made";
constexpr const char* SECOND_REQUEST_KEY = "tidewell-superseded-link";
// An isolated world: the page never sees the scripts that only serve as a barrier.
constexpr const char* BARRIER_WORLD = "tidewell-downloads";
// The longest the window's own navigation waits for a load that may be a download: a server that
// never answers does not hold the window for ever.
constexpr guint HOLD_LIMIT_SECONDS = 10;

std::string uri_of(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (!headers) return false;
  const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
  return disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
}

// The empty file a download's destination starts as, made here so that no file that took the
// name in the meantime is ever replaced. Known by device and inode, so that only that file is
// removed when the download fails.
struct MadeFile {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

std::optional<MadeFile> create_exclusively(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!known) return MadeFile{path};
  return MadeFile{path, st.st_dev, st.st_ino};
}

// Removes the file the download was given only while it is still the empty one made for it: a
// failed download leaves no partial file under its final name, and nothing else is touched.
void remove_if_unchanged(const MadeFile& made) {
  struct stat st {};
  if (::lstat(made.path.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode) && st.st_dev == made.device && st.st_ino == made.inode &&
      st.st_size == 0) {
    ::unlink(made.path.c_str());
  }
}

// Loads watched as possible downloads: plain GETs over the network (a form's POST is never asked
// for again), from a link, a GET form or a script or the window itself; not reloads or history.
bool may_be_download(WebKitNavigationAction* action) {
  if (webkit_navigation_action_is_redirect(action)) return false;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* method = request ? webkit_uri_request_get_http_method(request) : nullptr;
  if (method && g_ascii_strcasecmp(method, "GET") != 0) return false;
  // Only the network's answers can be saved, and asked for again (not about:, data: or blob:).
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri || !(g_str_has_prefix(uri, "http:") || g_str_has_prefix(uri, "https:"))) return false;
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_OTHER:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool saved_not_shown(WebKitURIResponse* response, bool type_shown) {
  return !type_shown || is_attachment(response);
}

struct WebDownloads::State : std::enable_shared_from_this<WebDownloads::State> {
  enum class Stage {
    Allowed,     // answered, not started: a newer navigation drops it before its request goes out
    UnderWay,    // provisional: its request went out
    Saving,      // its response is to be saved; the page's process has yet to hand it over
    HandedOver,  // the frame's load ended: the download starts, unless a newer navigation got there
                 // first and the page's process dropped the answer
  };
  struct Watched {
    std::uint64_t id;
    std::string uri;
    Stage stage;
    bool may_download;  // otherwise only followed, to tell which load a load event is about
  };

  WebKitWebView* view;
  WebKitWebContext* context;
  WebViewHooks hooks;
  std::vector<Watched> watched;
  // Addresses of the window's own loads whose navigation has yet to be allowed, oldest first.
  std::vector<std::string> own_loads;
  std::uint64_t next_id = 1;
  std::vector<std::function<void()>> held;
  guint hold_timer = 0;
  std::vector<GObjectPtr<WebKitDownload>> downloads;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};

  void ask_again(const std::string& uri);
  void check_dropped();
  // The barrier sent for `ids` came back: those still only allowed were dropped.
  void barrier_passed(const std::vector<std::uint64_t>& ids);
  void forget(std::vector<Watched>::iterator it);
  // Nothing the window's own navigation could stop: a load handed over is out of the frame.
  bool quiet() const {
    return std::ranges::none_of(
        watched, [](const Watched& w) { return w.may_download && w.stage != Stage::HandedOver; });
  }
  void check_lost();
  void settle_if_quiet();
  void release_held();

  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self);
  static void on_download_failed(WebKitDownload* download, GError*, gpointer self);
  static void on_download_finished(WebKitDownload* download, gpointer self);
};

namespace {

// Whether `download` is a second request whose response the window would have shown: a page the
// user left for another, to be cancelled and forgotten.
bool unwanted(WebKitWebView* view, WebKitDownload* download) {
  if (!g_object_get_data(G_OBJECT(download), SECOND_REQUEST_KEY)) return false;
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return true;
  const char* type = webkit_uri_response_get_mime_type(response);
  return !saved_not_shown(response, type && webkit_web_view_can_show_mime_type(view, type));
}

using Barrier = std::pair<std::weak_ptr<WebDownloads::State>, std::vector<std::uint64_t>>;

}  // namespace

void WebDownloads::State::ask_again(const std::string& uri) {
  GObjectPtr<WebKitDownload> download(webkit_web_view_download_uri(view, uri.c_str()));
  if (download) g_object_set_data(G_OBJECT(download.get()), SECOND_REQUEST_KEY, GINT_TO_POINTER(1));
}

// The page's process handles messages in the order they were sent. A script evaluated after the
// answers to the watched navigations comes back after each of them has either started (its load
// event has arrived) or been dropped: those still only allowed by then were dropped.
void WebDownloads::State::check_dropped() {
  std::vector<std::uint64_t> ids;
  for (const auto& w : watched)
    if (w.stage == Stage::Allowed) ids.push_back(w.id);
  if (ids.empty()) return;
  auto done = [](GObject* object, GAsyncResult* result, gpointer data) {
    auto barrier = Boxed<Barrier>::take(data);
    // Only the answer's arrival matters, not its value.
    GObjectPtr<JSCValue>(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr));
    if (auto self = barrier->first.lock()) no_throw([&] { self->barrier_passed(barrier->second); });
  };
  webkit_web_view_evaluate_javascript(view, "0", -1, BARRIER_WORLD, nullptr, cancellable.get(),
                                      done,
                                      Boxed<Barrier>::release({weak_from_this(), std::move(ids)}));
}

void WebDownloads::State::barrier_passed(const std::vector<std::uint64_t>& ids) {
  for (std::uint64_t id : ids) {
    auto it = std::ranges::find(watched, id, &Watched::id);
    if (it == watched.end() || it->stage != Stage::Allowed) continue;
    const Watched dropped = *it;
    forget(it);
    if (dropped.may_download) ask_again(dropped.uri);
  }
  settle_if_quiet();
}

// A newer load of the frame has come as far as its response, so the network process has taken
// every hand-over sent before it: the page's process sends a hand-over on the same connection
// ahead of the newer load's request. The network process announces a download to this process as
// it takes the hand-over, ahead of its answer to any later question on that same connection. So
// once it has answered a question asked now, a load handed over whose download has not appeared
// was dropped, and is asked for again.
void WebDownloads::State::check_lost() {
  std::vector<std::uint64_t> ids;
  std::string address;  // one the network process is asked about, not the page's process
  for (const auto& w : watched) {
    if (w.stage != Stage::HandedOver) continue;
    ids.push_back(w.id);
    address = w.uri;
  }
  if (ids.empty()) return;
  auto done = [](GObject* object, GAsyncResult* result, gpointer data) {
    auto barrier = Boxed<Barrier>::take(data);
    // Only the answer's arrival matters, not the cookies.
    GList* cookies =
        webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(object), result, nullptr);
    g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    auto self = barrier->first.lock();
    if (!self) return;
    no_throw([&] {
      for (std::uint64_t id : barrier->second) {
        auto it = std::ranges::find(self->watched, id, &Watched::id);
        if (it == self->watched.end() || it->stage != Stage::HandedOver) continue;
        const std::string uri = it->uri;
        self->forget(it);
        self->ask_again(uri);
      }
    });
  };
  webkit_cookie_manager_get_cookies(webkit_web_context_get_cookie_manager(context), address.c_str(),
                                    cancellable.get(), done,
                                    Boxed<Barrier>::release({weak_from_this(), std::move(ids)}));
}

void WebDownloads::State::forget(std::vector<Watched>::iterator it) {
  watched.erase(it);
}

void WebDownloads::State::settle_if_quiet() {
  if (quiet()) release_held();
}

void WebDownloads::State::release_held() {
  if (hold_timer) {
    g_source_remove(hold_timer);
    hold_timer = 0;
  }
  auto navigations = std::exchange(held, {});
  for (auto& navigate : navigations) no_throw(navigate);
}

WebDownloads::WebDownloads(WebKitWebView* view, WebKitWebContext* context,
                           const WebViewHooks& hooks)
    : state_(std::make_shared<State>()) {
  state_->view = view;
  state_->context = context;
  state_->hooks = hooks;
  g_signal_connect(context, "download-started", G_CALLBACK(State::on_download_started),
                   state_.get());
}

WebDownloads::~WebDownloads() {
  // Signal handlers and timers point at the state: cut them before anything can fire again.
  g_cancellable_cancel(state_->cancellable.get());
  if (state_->hold_timer) g_source_remove(state_->hold_timer);
  g_signal_handlers_disconnect_by_data(state_->context, state_.get());
  for (auto& download : state_->downloads)
    g_signal_handlers_disconnect_by_data(download.get(), state_.get());
}

void WebDownloads::navigation_asked() {
  state_->check_dropped();
}

void WebDownloads::navigation_allowed(WebKitNavigationAction* action) {
  if (webkit_navigation_action_is_redirect(action)) return;  // the same load, under way already
  std::string uri = uri_of(webkit_navigation_action_get_request(action));
  bool may_download = may_be_download(action);
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER) {
    auto& own = state_->own_loads;
    if (auto it = std::ranges::find(own, uri); it != own.end()) {
      own.erase(own.begin(), it + 1);  // older ones never came: the view refused or replaced them
      may_download = false;
    }
  }
  state_->watched.push_back(
      {state_->next_id++, std::move(uri), State::Stage::Allowed, may_download});
}

void WebDownloads::load_own(const std::string& uri) {
  webkit_web_view_load_uri(state_->view, uri.c_str());
  // A handful is plenty: each is matched within a moment of being asked for.
  constexpr std::size_t KEPT = 8;
  auto& own = state_->own_loads;
  if (own.size() == KEPT) own.erase(own.begin());
  own.push_back(uri);
}

bool WebDownloads::decide_response(WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  const bool saved =
      saved_not_shown(response, webkit_response_policy_decision_is_mime_type_supported(decision));
  if (webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
    state_->check_lost();
    auto& watched = state_->watched;
    auto it = std::ranges::find(watched, State::Stage::UnderWay, &State::Watched::stage);
    if (it != watched.end()) {
      if (saved) {
        // Known from here on by the address it was answered from, redirects included: the
        // download and the load's failure carry that one.
        it->uri = uri_of(webkit_response_policy_decision_get_request(decision));
        it->stage = State::Stage::Saving;
      } else {
        // A page: it is shown, and a navigation of the window may replace it as usual.
        state_->forget(it);
        state_->settle_if_quiet();
      }
    }
  }
  if (!saved) return false;
  webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
  return true;
}

void WebDownloads::load_changed(WebKitLoadEvent event) {
  auto& watched = state_->watched;
  switch (event) {
    case WEBKIT_LOAD_STARTED: {
      // The view's address is not yet the new load's for a link, so the load is known by order:
      // the page's process starts the newest navigation it allowed, and the older ones still only
      // allowed were dropped when it began.
      for (auto it = watched.rbegin(); it != watched.rend(); ++it) {
        if (it->stage == State::Stage::Allowed) {
          it->stage = State::Stage::UnderWay;
          break;
        }
      }
      break;
    }
    case WEBKIT_LOAD_COMMITTED:
      state_->check_lost();
      // The committed load was a page; no other main-frame load is under way any more.
      std::erase_if(watched,
                    [](const State::Watched& w) { return w.stage == State::Stage::UnderWay; });
      state_->settle_if_quiet();
      break;
    default:
      break;
  }
}

void WebDownloads::load_failed(const char* uri, const GError* error) {
  auto& watched = state_->watched;
  auto in_frame = [](const State::Watched& w) {
    return w.stage == State::Stage::UnderWay || w.stage == State::Stage::Saving;
  };
  auto it = std::ranges::find_if(
      watched, [&](const State::Watched& w) { return in_frame(w) && uri && w.uri == uri; });
  if (it == watched.end()) return;
  const State::Watched failed = *it;
  if (failed.stage == State::Stage::Saving) {
    // "Interrupted by policy change": handed over, or dropped by a newer navigation before the
    // hand-over; the two look the same here, and a newer load's response tells them apart.
    it->stage = State::Stage::HandedOver;
    state_->settle_if_quiet();
    return;
  }
  state_->forget(it);
  // A load stopped by a newer navigation before its response: asked for again as a download of
  // its own, kept only if its response is one the window saves.
  if (failed.stage == State::Stage::UnderWay && failed.may_download &&
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    state_->ask_again(failed.uri);
  }
  state_->settle_if_quiet();
}

void WebDownloads::when_settled(std::function<void()> navigation) {
  if (state_->quiet()) {
    no_throw(navigation);
    return;
  }
  state_->held.push_back(std::move(navigation));
  // A load only allowed so far may have been dropped already: find out now rather than wait for
  // the page's next navigation.
  state_->check_dropped();
  if (state_->hold_timer) return;
  std::weak_ptr<State> weak = state_;
  state_->hold_timer = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, HOLD_LIMIT_SECONDS,
      [](gpointer data) -> gboolean {
        if (auto self = static_cast<std::weak_ptr<State>*>(data)->lock()) {
          self->hold_timer = 0;
          self->watched.clear();
          self->release_held();
        }
        return G_SOURCE_REMOVE;
      },
      Boxed<std::weak_ptr<State>>::release(weak), Boxed<std::weak_ptr<State>>::destroy);
}

void WebDownloads::State::on_download_started(WebKitWebContext*, WebKitDownload* download,
                                              gpointer data) {
  auto* self = static_cast<State*>(data);
  if (webkit_download_get_web_view(download) != self->view) return;
  no_throw([&] {
    // The load the page's process handed over: the window may navigate again.
    const std::string uri = uri_of(webkit_download_get_request(download));
    auto it = std::ranges::find_if(self->watched, [&](const Watched& w) {
      return (w.stage == Stage::Saving || w.stage == Stage::HandedOver) && w.uri == uri;
    });
    if (it != self->watched.end()) {
      self->forget(it);
      self->settle_if_quiet();
    }
    self->downloads.emplace_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
  });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), self);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), self);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), self);
}

gboolean WebDownloads::State::on_decide_destination(WebKitDownload* download, gchar* suggested,
                                                    gpointer data) {
  auto* self = static_cast<State*>(data);
  if (unwanted(self->view, download)) {
    g_signal_handlers_disconnect_by_data(download, self);
    webkit_download_cancel(download);
    std::erase_if(self->downloads, [download](const auto& d) { return d.get() == download; });
    return TRUE;
  }
  if (!self->hooks.download_requested) return FALSE;  // WebKit's own choice
  DownloadRequested request{uri_of(webkit_download_get_request(download)),
                            suggested ? suggested : ""};
  no_throw([&] { self->hooks.download_requested(request); });
  GCharPtr uri(g_filename_to_uri(request.destination.c_str(), nullptr, nullptr));
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The destination is made here, exclusively: a file that took the name in the meantime is never
  // replaced, and the download is cancelled instead. WebKit's own refusal to overwrite is not
  // enough, since a download it fails that way deletes the file it refused to replace. WebKit may
  // then write over the empty file only this download made.
  auto made = create_exclusively(request.destination);
  if (!made) {
    webkit_download_cancel(download);
    return TRUE;
  }
  g_object_set_data_full(G_OBJECT(download), MADE_KEY, Boxed<MadeFile>::release(std::move(*made)),
                         Boxed<MadeFile>::destroy);
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void WebDownloads::State::on_download_failed(WebKitDownload* download, GError*, gpointer) {
  g_object_set_data(G_OBJECT(download), FAILED_KEY, GINT_TO_POINTER(1));
}

void WebDownloads::State::on_download_finished(WebKitDownload* download, gpointer data) {
  auto* self = static_cast<State*>(data);
  DownloadFinished finished;
  finished.url = uri_of(webkit_download_get_request(download));
  finished.success = g_object_get_data(G_OBJECT(download), FAILED_KEY) == nullptr;
  if (const char* destination = webkit_download_get_destination(download)) {
    if (GCharPtr path{g_filename_from_uri(destination, nullptr, nullptr)}) {
      finished.path = path.get();
    }
  }
  if (!finished.success) {
    if (auto* made = static_cast<MadeFile*>(g_object_get_data(G_OBJECT(download), MADE_KEY))) {
      remove_if_unchanged(*made);
    }
  }
  g_signal_handlers_disconnect_by_data(download, self);
  GObjectPtr<WebKitDownload> keep(WEBKIT_DOWNLOAD(g_object_ref(download)));
  std::erase_if(self->downloads, [download](const auto& d) { return d.get() == download; });
  if (self->hooks.download_finished) no_throw([&] { self->hooks.download_finished(finished); });
}

}  // namespace tidewell::shell::gtk
