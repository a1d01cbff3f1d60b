/*
 * Connects a GTK search bar to the find controller of one WebKit view. Typing, the step buttons
 * and the keys all act on a FindBar that is stored on the view under BAR_KEY, which is how
 * open_find_bar and handle_find_key get back to it. Searches are asynchronous: search() sends the
 * requests, and the controller's signals later fill in the status label. Closing only switches off
 * the bar's search mode; the notification that follows does the cleaning up, whatever caused it.
 * make_find_bar has to run before the other two have any effect on a view.
 */
#include "shell/gtk/find_bar.h"

#include <memory>

#include "shell/gtk/accessibility.h"
#include "shell/gtk/gobject_ptr.h"

namespace tidewell::shell::gtk {
namespace {

constexpr const char* BAR_KEY = "tidewell-find-bar";
// Counting every match lets the bar say how many there are; WebKit stops counting at this number.
constexpr guint MAX_MATCHES = 1000;

// The pointers are plain because the widgets belong to their containers; only the struct itself is
// owned, by the view's object data.
struct FindBar {
  WebKitWebView* view = nullptr;  // the bar lives inside the view's window
  GtkWidget* bar = nullptr;
  GtkWidget* entry = nullptr;
  GtkWidget* status = nullptr;
};

// Null for a view that was given no bar, which the callers must check.
FindBar* find_bar_of(WebKitWebView* view) {
  return static_cast<FindBar*>(g_object_get_data(G_OBJECT(view), BAR_KEY));
}

bool is_open(const FindBar& find) {
  return gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(find.bar));
}

// An empty optional blanks the label, while zero says that nothing was found.
void show_status(const FindBar& find, std::optional<unsigned> matches) {
  gtk_label_set_text(GTK_LABEL(find.status), find_status_text(matches).c_str());
}

// Starts the search afresh from the field's current text. An empty field ends the previous search,
// which takes its highlights off the page, and blanks the status.
void search(FindBar& find) {
  WebKitFindController* controller = webkit_web_view_get_find_controller(find.view);
  const char* text = gtk_entry_get_text(GTK_ENTRY(find.entry));
  if (!text || !*text) {
    webkit_find_controller_search_finish(controller);
    show_status(find, std::nullopt);
    return;
  }
  // Wrapping lets a step past the last match go on from the first one.
  const guint options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
  webkit_find_controller_search(controller, text, options, MAX_MATCHES);
  // The count comes from a count of its own: the found-text signal of a step to the next match
  // says 1, whatever the page holds.
  webkit_find_controller_count_matches(controller, text, options, MAX_MATCHES);
}

// Does no cleaning up itself: the change of mode calls on_mode_changed, which the bar's own close
// button reaches too.
void close_bar(FindBar& find) {
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(find.bar), FALSE);
}

void take_step(FindBar& find, FindStep step) {
  // WebKit steps only through a search it has made: with the field empty there is none.
  const char* text = gtk_entry_get_text(GTK_ENTRY(find.entry));
  // Close is exempt, so that Escape works with an empty field.
  if (step != FindStep::Close && (!text || !*text)) return;
  WebKitFindController* controller = webkit_web_view_get_find_controller(find.view);
  switch (step) {
    case FindStep::Next:
      webkit_find_controller_search_next(controller);
      break;
    case FindStep::Previous:
      webkit_find_controller_search_previous(controller);
      break;
    case FindStep::Close:
      close_bar(find);
      break;
  }
}

void on_next_clicked(GtkButton*, gpointer data) {
  take_step(*static_cast<FindBar*>(data), FindStep::Next);
}

void on_previous_clicked(GtkButton*, gpointer data) {
  take_step(*static_cast<FindBar*>(data), FindStep::Previous);
}

// The search bar's own close button, the one button inside it before ours are added.
GtkWidget* close_button_of(GtkWidget* widget) {
  // Searches depth first: a button is its own answer, a widget that holds no children gives null,
  // and a container gives the first button found below it.
  if (GTK_IS_BUTTON(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  // forall also visits a container's internal children, which foreach would pass over, and the
  // close button is one of the bar's internal parts.
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        auto& found = *static_cast<GtkWidget**>(data);
        if (!found) found = close_button_of(child);
      },
      &found);
  return found;
}

void on_search_changed(GtkSearchEntry*, gpointer data) {
  search(*static_cast<FindBar*>(data));
}

void on_counted(WebKitFindController*, guint matches, gpointer data) {
  show_status(*static_cast<FindBar*>(data), matches);
}

// A failed search is shown as a count of zero, so it reads "No matches".
void on_not_found(WebKitFindController*, gpointer data) {
  show_status(*static_cast<FindBar*>(data), 0u);
}

// However the bar closes (Escape, its close button), the highlights go and the page has the keys.
void on_mode_changed(GObject*, GParamSpec*, gpointer data) {
  auto& find = *static_cast<FindBar*>(data);
  // The property also notifies when the bar opens, and then the search and the focus must be left
  // alone.
  if (is_open(find)) return;
  webkit_find_controller_search_finish(webkit_web_view_get_find_controller(find.view));
  show_status(find, std::nullopt);
  gtk_widget_grab_focus(GTK_WIDGET(find.view));
}

}  // namespace

// Ctrl+G works wherever the focus is while the bar is open. Enter and Escape count only in the
// field and without Ctrl or Alt; Shift turns either way of stepping round.
std::optional<FindStep> find_step_for_key(const KeyPress& key, bool in_entry) {
  if (key.ctrl && !key.alt && key.keyval == GDK_KEY_g) {
    return key.shift ? FindStep::Previous : FindStep::Next;
  }
  if (!in_entry || key.ctrl || key.alt) return std::nullopt;
  switch (key.keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      return key.shift ? FindStep::Previous : FindStep::Next;
    case GDK_KEY_Escape:
      return FindStep::Close;
    default:
      return std::nullopt;
  }
}

// Turns a count into words: 1 gives "1 match" and 999 gives "999 matches". From 1000 on the count
// may have stopped at the limit, so the text claims no more than "More than 999 matches".
std::string find_status_text(std::optional<unsigned> matches) {
  if (!matches) return "";
  if (*matches == 0) return "No matches";
  if (*matches == 1) return "1 match";
  if (*matches >= MAX_MATCHES) return "More than " + std::to_string(MAX_MATCHES - 1) + " matches";
  return std::to_string(*matches) + " matches";
}

GtkWidget* make_find_bar(WebKitWebView* view) {
  auto find = std::make_unique<FindBar>();
  find->view = view;
  find->bar = gtk_search_bar_new();
  find->entry = gtk_search_entry_new();
  find->status = gtk_label_new("");
  gtk_entry_set_width_chars(GTK_ENTRY(find->entry), 30);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_box_pack_start(GTK_BOX(box), find->entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), find->status, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(find->bar), box);
  gtk_search_bar_connect_entry(GTK_SEARCH_BAR(find->bar), GTK_ENTRY(find->entry));
  gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(find->bar), TRUE);
  name_control(close_button_of(find->bar), "Close");
  name_control(find->entry, "Find");
  GtkWidget* previous = gtk_button_new_from_icon_name("go-up-symbolic", GTK_ICON_SIZE_BUTTON);
  GtkWidget* next = gtk_button_new_from_icon_name("go-down-symbolic", GTK_ICON_SIZE_BUTTON);
  name_control(previous, "Previous Match");
  name_control(next, "Next Match");
  // A click steps while the keyboard stays in the field, for the next Enter or Escape.
  gtk_widget_set_focus_on_click(previous, FALSE);
  gtk_widget_set_focus_on_click(next, FALSE);
  GtkWidget* steps = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(steps), GTK_STYLE_CLASS_LINKED);
  gtk_box_pack_start(GTK_BOX(steps), previous, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(steps), next, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), steps, FALSE, FALSE, 0);
  // Packed last, the step buttons are moved to index 1, so the row reads field, buttons, status.
  gtk_box_reorder_child(GTK_BOX(box), steps, 1);
  // This makes the contents visible, but the bar stays folded away until its search mode is
  // switched on.
  gtk_widget_show_all(find->bar);

  // The plain pointer is taken now because release() below empties the unique_ptr, and both the
  // handlers and the return value need it.
  FindBar* state = find.get();
  WebKitFindController* controller = webkit_web_view_get_find_controller(view);
  g_signal_connect(find->entry, "search-changed", G_CALLBACK(on_search_changed), state);
  g_signal_connect(previous, "clicked", G_CALLBACK(on_previous_clicked), state);
  g_signal_connect(next, "clicked", G_CALLBACK(on_next_clicked), state);
  g_signal_connect(find->bar, "notify::search-mode-enabled", G_CALLBACK(on_mode_changed), state);
  g_signal_connect(controller, "counted-matches", G_CALLBACK(on_counted), state);
  g_signal_connect(controller, "failed-to-find-text", G_CALLBACK(on_not_found), state);
  // From here the view owns the struct, and destroy frees it when the view is finalized or the key
  // is set again. The handlers above only borrow it.
  g_object_set_data_full(G_OBJECT(view), BAR_KEY, find.release(), Boxed<FindBar>::destroy);
  return state->bar;
}

void open_find_bar(WebKitWebView* view) {
  FindBar* find = find_bar_of(view);
  if (!find) return;
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(find->bar), TRUE);
  gtk_widget_grab_focus(find->entry);
  // With the old text selected, typing replaces it, while Enter goes on with it.
  gtk_editable_select_region(GTK_EDITABLE(find->entry), 0, -1);
  // Closing ended the earlier search, so the text still in the field has to be searched for again
  // before any step can work.
  search(*find);
}

// A key that maps to a step counts as handled even if nothing moves: Enter in an empty field
// returns true, though take_step does nothing.
bool handle_find_key(WebKitWebView* view, const KeyPress& key) {
  FindBar* find = find_bar_of(view);
  if (!find || !is_open(*find)) return false;
  auto step = find_step_for_key(key, gtk_widget_has_focus(find->entry));
  if (!step) return false;
  take_step(*find, *step);
  return true;
}

}  // namespace tidewell::shell::gtk
