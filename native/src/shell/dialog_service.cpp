/*
 * Shows message boxes and file choosers and answers each call with what the user chose. A call is
 * routed to message() or chooser(), which read their arguments first, so a bad one is answered
 * with an error before a widget exists. The dialog is then shown without waiting: control goes
 * back to the event loop, and the "response" handler later sends the answer and destroys the
 * dialog. In between, the reply lives in a heap-allocated Pending that the handler takes over, and
 * the few facts it needs travel as data on the dialog object. GTK requires all this to run on the
 * main thread.
 */
#include <gtk/gtk.h>

#include "shell/app.h"
#include "shell/platform_services.h"
#include "shell/window.h"

namespace vantory::embedded {
// A const at namespace scope has internal linkage by default; `extern` makes this name refer to
// the one shared definition.
extern const std::string_view dialog_js;
}

namespace vantory::shell {

namespace {

using json = nlohmann::ordered_json;

// The name of a filter; "Files" when it has none.
std::string filter_name(const json& filter) {
  // A name that is not text counts as none: {"name": 5} gives "Files".
  auto it = filter.find("name");
  return it != filter.end() && it->is_string() ? it->get<std::string>() : "Files";
}

// Null when the calling window is not found or no longer alive; GTK then opens the dialog without
// a parent.
GtkWindow* parent_of(ServiceCall& c) {
  Window* w = c.app->find_window(c.window);
  return w && w->alive() ? w->gtk() : nullptr;
}

// Keeps the reply with the dialog until it answers.
struct Pending {
  ReplyFn reply;
};

// The texts of a message box; absent or null ones take their defaults.
struct MessageArgs {
  std::string message, title, kind, buttons;
};

// Reads the texts in turn and stops at the first that fails, passing its error on.
Expected<MessageArgs> message_args(const ServiceCall& c) {
  auto message = args::text_or(c, "message", "");
  if (!message) return Err{message.error()};
  auto title = args::text_or(c, "title", "Vantory");
  if (!title) return Err{title.error()};
  auto kind = args::text_or(c, "kind", "info");
  if (!kind) return Err{kind.error()};
  auto buttons = args::text_or(c, "buttons", "Ok");
  if (!buttons) return Err{buttons.error()};
  return MessageArgs{std::move(*message), std::move(*title), std::move(*kind), std::move(*buttons)};
}

void message(ServiceCall& c) {
  auto m = message_args(c);
  if (!m) return c.reply(Reply::err(m.error()));
  const std::string& kind = m->kind;
  const std::string& buttons = m->buttons;
  // The kind wins over the buttons: "error" with "YesNo" stays an error, while the default "info"
  // becomes a question with "YesNo" and plain information with "Ok".
  GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                        : kind == "error" ? GTK_MESSAGE_ERROR
                        : buttons == "Ok" ? GTK_MESSAGE_INFO
                                          : GTK_MESSAGE_QUESTION;
  // The "%s" keeps the message plain text; passed as the format itself, a "%" in it would be read
  // as a conversion. No stock buttons are asked for, because the ones added below carry their own
  // response codes.
  GtkWidget* dialog = gtk_message_dialog_new(parent_of(c), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                             "%s", m->message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), m->title.c_str());
  if (buttons == "YesNo") {
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_No", GTK_RESPONSE_NO, "_Yes", GTK_RESPONSE_YES,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  } else if (buttons == "OkCancel") {
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_OK",
                           GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  }
  // The handler runs after this function has returned, so it gets its own copy of the reply.
  auto* pending = new Pending{c.reply};
  // Attached without a destroy function, so the handler has to free this copy itself.
  g_object_set_data(G_OBJECT(dialog), "buttons", g_strdup(buttons.c_str()));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     // Takes ownership back from the signal's raw pointer, so the reply is freed
                     // when the handler ends.
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     std::string buttons =
                         static_cast<const char*>(g_object_get_data(G_OBJECT(d), "buttons"));
                     g_free(g_object_get_data(G_OBJECT(d), "buttons"));
                     // Closing the box without a button arrives as some other response code; the
                     // button set then decides, giving "No" for "YesNo" and "Cancel" for
                     // "OkCancel".
                     const char* answer = response == GTK_RESPONSE_YES  ? "Yes"
                                          : response == GTK_RESPONSE_NO ? "No"
                                          : response == GTK_RESPONSE_OK ? "Ok"
                                          : buttons == "YesNo"          ? "No"
                                                                        : "Cancel";
                     // A box with a lone OK button offers no refusal, so closing it also answers
                     // "Ok".
                     if (buttons == "Ok") answer = "Ok";
                     p->reply(Reply::ok(answer));
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   pending);
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

void add_filters(GtkFileChooser* chooser, const json& args) {
  // On JSON that is not an object find() gives end(), so a call without arguments simply gets no
  // filters.
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, filter_name(f).c_str());
    for (const auto& ext : f.value("extensions", json::array())) {
      if (ext.is_string()) {
        std::string pattern = "*." + ext.get<std::string>();
        // "png" becomes "*.png", but "*" stays "*": the pattern "*.*" would hide names without a
        // dot.
        gtk_file_filter_add_pattern(filter, ext.get<std::string>() == "*" ? "*" : pattern.c_str());
      }
    }
    // The chooser takes over the new filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// The choosers' arguments: `title` and `defaultPath` texts; for open also the
// `directory` and `multiple` flags. Filters that are not well formed are left out.
struct ChooserArgs {
  bool directory = false, multiple = false;
  std::optional<std::string> title;
  std::string default_path;
};

// For a save, `directory` and `multiple` are not even read: they stay false, and a wrong value
// there cannot fail the call.
Expected<ChooserArgs> chooser_args(const ServiceCall& c, bool save) {
  ChooserArgs a;
  if (!save) {
    auto directory = args::boolean_or(c, "directory", false);
    if (!directory) return Err{directory.error()};
    auto multiple = args::boolean_or(c, "multiple", false);
    if (!multiple) return Err{multiple.error()};
    a.directory = *directory;
    a.multiple = *multiple;
  }
  auto title = args::optional_text(c, "title");
  if (!title) return Err{title.error()};
  auto default_path = args::text_or(c, "defaultPath", "");
  if (!default_path) return Err{default_path.error()};
  a.title = std::move(*title);
  a.default_path = std::move(*default_path);
  return a;
}

void chooser(ServiceCall& c, bool save) {
  auto a = chooser_args(c, save);
  if (!a) return c.reply(Reply::err(a.error()));
  bool directory = a->directory;
  bool multiple = a->multiple;
  // `save` is tested first; `directory` matters only for an open.
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = a->title.value_or(save ? "Save" : directory ? "Choose a folder" : "Open");
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent_of(c), action, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  auto* fc = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(fc, multiple);
  // GTK asks about an existing file before it emits the accept response, so an accepted name has
  // already been confirmed.
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  const std::string& def = a->default_path;
  if (!def.empty()) {
    // An existing folder becomes the starting folder in both modes, with no file name proposed.
    if (g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(fc, def.c_str());
    } else if (save) {
      // For a save the file need not exist, so the path is split: "/home/a/report.pdf" starts in
      // "/home/a" with "report.pdf" filled in. When that folder does not exist, the name is still
      // proposed.
      gchar* dir = g_path_get_dirname(def.c_str());
      gchar* base = g_path_get_basename(def.c_str());
      if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(fc, dir);
      gtk_file_chooser_set_current_name(fc, base);
      g_free(dir);
      g_free(base);
    } else {
      gtk_file_chooser_set_filename(fc, def.c_str());
    }
  }
  add_filters(fc, c.args);
  // The flag is packed into the pointer value itself, so there is no memory to free.
  g_object_set_data(G_OBJECT(dialog), "multiple", GINT_TO_POINTER(multiple ? 1 : 0));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     // Stays null unless the user accepts, so a cancelled or closed chooser
                     // answers null rather than an error.
                     json answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // The caller owns both the list and its strings, hence the full free once
                       // the paths are copied.
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       json paths = json::array();
                       for (GSList* l = files; l; l = l->next) {
                         paths.push_back(static_cast<const char*>(l->data));
                       }
                       g_slist_free_full(files, g_free);
                       bool many = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "multiple"));
                       // The shape of the answer follows the request, not the number of files:
                       // with `multiple` a single choice is still an array of one, without it a
                       // bare text.
                       if (many) {
                         answer = paths;
                       } else if (!paths.empty()) {
                         answer = paths[0];
                       }
                     }
                     p->reply(Reply::ok(answer));
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   new Pending{c.reply});
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

class DialogService final : public Service {
 public:
  std::string name() const override { return "dialog"; }
  // alert and confirm go to the message box.
  std::string page_script() const override { return std::string(embedded::dialog_js); }
  bool handle(ServiceCall& c) override { return route<DialogService>(*this, kRoutes, c); }

 private:
  void show_message(ServiceCall& c) { message(c); }
  void open(ServiceCall& c) { chooser(c, false); }
  void save(ServiceCall& c) { chooser(c, true); }

  // Operation names as callers send them; open and save lead to the same chooser() and differ only
  // in its flag.
  static constexpr ServiceRoute<DialogService> kRoutes[] = {
      {"message", &DialogService::show_message},
      {"open", &DialogService::open},
      {"save", &DialogService::save},
  };
};

}  // namespace

std::unique_ptr<Service> make_dialog_service() {
  return std::make_unique<DialogService>();
}

}  // namespace vantory::shell
