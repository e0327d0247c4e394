// The native folder picker behind the bridge command "plugin:dialog|open":
// GTK's file chooser dialog, modal to the main window, starting in the user's
// home folder; a folder typed into its location field is chosen by the first
// Return. Main thread only; returns at once and answers later.
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "desktop/bridge.h"

namespace kelvo::desktop {

// Shows the chooser and calls `done` on the main thread with the result as
// JSON text: the absolute path (a string; an array of them when `multiple`),
// or null when the user cancels.
void show_folder_picker(GtkWindow* parent, const FolderPickerOptions& options,
                        std::function<void(std::string result_json)> done);

}  // namespace kelvo::desktop
