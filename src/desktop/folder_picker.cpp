// The folder picker: opens GTK's file chooser for the page's options and
// answers the bridge call with the chosen local paths, or null when cancelled.
#include "desktop/folder_picker.h"

#include <memory>
#include <optional>
#include <string>

#include "desktop/glib_ptr.h"
#include "util/json.h"

namespace kelvo::desktop {

namespace {

struct PickerRequest {
  bool multiple = false;
  std::function<void(std::string)> done;
  // A folder typed into the location field and chosen with Return: the answer, whatever the list shows.
  std::optional<std::string> typed;
};

std::optional<std::string> local_path(GFile* file) {
  GCharPtr path(g_file_get_path(file));
  if (!path) return std::nullopt;
  return std::string(path.get());
}

std::string chosen_json(GtkFileChooser* chooser, bool multiple) {
  if (!multiple) {
    GObjectPtr<GFile> file(gtk_file_chooser_get_file(chooser));
    auto path = file ? local_path(file.get()) : std::nullopt;
    return path ? write_json(Json(*path)) : "null";
  }
  Json paths = Json::array();
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    if (auto path = local_path(G_FILE(item->data))) paths.push_back(*path);
  }
  g_slist_free_full(files, g_object_unref);
  return paths.empty() ? "null" : write_json(paths);
}

// The existing folder that the location field's text names: absolute, from the home folder ("~"), or
// relative to the folder on show; a trailing "/" that completion added is no part of the name.
std::optional<std::string> typed_folder(GtkFileChooser* chooser, const char* text) {
  std::string typed(text != nullptr ? text : "");
  if (typed.empty()) return std::nullopt;
  if (typed == "~" || typed.starts_with("~/")) typed = std::string(g_get_home_dir()) + typed.substr(1);
  GObjectPtr<GFile> file;
  if (g_path_is_absolute(typed.c_str())) {
    file.reset(g_file_new_for_path(typed.c_str()));
  } else {
    GObjectPtr<GFile> shown(gtk_file_chooser_get_current_folder_file(chooser));
    if (!shown) return std::nullopt;
    file.reset(g_file_resolve_relative_path(shown.get(), typed.c_str()));
  }
  if (!file || g_file_query_file_type(file.get(), G_FILE_QUERY_INFO_NONE, nullptr) != G_FILE_TYPE_DIRECTORY) {
    return std::nullopt;
  }
  return local_path(file.get());
}

bool is_location_field(GtkWidget* widget) {
  return widget != nullptr && GTK_IS_ENTRY(widget) && g_strcmp0(G_OBJECT_TYPE_NAME(widget), "GtkFileChooserEntry") == 0;
}

// Return in the location field chooses the folder typed there at once. Left alone, the chooser would
// open that folder and wait for a second Return, or, while the field's completion list shows (which then
// takes the keys and hands them to the field, past the dialog), answer only after looking the name up
// again, a quarter of a second later. Connected to the dialog and to the field itself.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer user_data) {
  if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter && event->keyval != GDK_KEY_ISO_Enter) {
    return FALSE;
  }
  GtkWidget* dialog = gtk_widget_get_toplevel(widget);
  if (!GTK_IS_FILE_CHOOSER(dialog)) return FALSE;
  if (gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)) != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) return FALSE;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  if (!is_location_field(focus)) return FALSE;
  auto* request = static_cast<PickerRequest*>(user_data);
  auto folder = typed_folder(GTK_FILE_CHOOSER(dialog), gtk_entry_get_text(GTK_ENTRY(focus)));
  if (!folder) return FALSE;
  request->typed = std::move(folder);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  return TRUE;
}

// The location field gets the Return handler as it first takes the focus (it is made on demand).
void on_set_focus(GtkWindow* /*dialog*/, GtkWidget* widget, gpointer user_data) {
  static const char kHooked[] = "kelvo-return-hooked";
  if (!is_location_field(widget) || g_object_get_data(G_OBJECT(widget), kHooked) != nullptr) return;
  g_object_set_data(G_OBJECT(widget), kHooked, GINT_TO_POINTER(1));
  g_signal_connect(widget, "key-press-event", G_CALLBACK(on_key_press), user_data);
}

void on_response(GtkDialog* dialog, gint response, gpointer user_data) {
  std::unique_ptr<PickerRequest> request(static_cast<PickerRequest*>(user_data));
  g_signal_handlers_disconnect_by_data(dialog, user_data);
  std::string result = "null";
  if (response == GTK_RESPONSE_ACCEPT) {
    result = !request->typed                ? chosen_json(GTK_FILE_CHOOSER(dialog), request->multiple)
             : request->multiple            ? write_json(Json::array({*request->typed}))
                                            : write_json(Json(*request->typed));
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  request->done(std::move(result));
}

}  // namespace

void show_folder_picker(GtkWindow* parent, const FolderPickerOptions& options,
                        std::function<void(std::string result_json)> done) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = options.title.value_or(options.directory ? "Select Folder" : "Open File");
  // GTK's own chooser dialog, so that the location field's Return can be taken; its buttons carry
  // GTK's own words in the user's language.
  const char* accept =
      options.directory ? g_dgettext("gtk30", "_Select") : g_dpgettext2("gtk30", "Stock label", "_Open");
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, action,
                                                  g_dpgettext2("gtk30", "Stock label", "_Cancel"),
                                                  GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  auto* request = new PickerRequest{options.multiple, std::move(done), std::nullopt};
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_key_press), request);
  g_signal_connect(dialog, "set-focus", G_CALLBACK(on_set_focus), request);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
  gtk_widget_show(dialog);
}

}  // namespace kelvo::desktop
