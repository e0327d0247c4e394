// The native folder picker: opens the file chooser for the page's options and
// answers the bridge call with the chosen local paths, or null when cancelled.
#include "desktop/folder_picker.h"

#include <memory>

#include "desktop/glib_ptr.h"
#include "util/json.h"

namespace kelvo::desktop {

namespace {

struct PickerRequest {
  bool multiple = false;
  std::function<void(std::string)> done;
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

void on_response(GtkNativeDialog* dialog, gint response, gpointer user_data) {
  std::unique_ptr<PickerRequest> request(static_cast<PickerRequest*>(user_data));
  // The reference taken at creation is released once the answer is known.
  GObjectPtr<GtkNativeDialog> owned(dialog);
  std::string result = response == GTK_RESPONSE_ACCEPT ? chosen_json(GTK_FILE_CHOOSER(dialog), request->multiple)
                                                       : std::string("null");
  request->done(std::move(result));
}

}  // namespace

void show_folder_picker(GtkWindow* parent, const FolderPickerOptions& options,
                        std::function<void(std::string result_json)> done) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = options.title.value_or(options.directory ? "Select Folder" : "Open File");
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  auto* request = new PickerRequest{options.multiple, std::move(done)};
  g_signal_connect(native, "response", G_CALLBACK(on_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace kelvo::desktop
