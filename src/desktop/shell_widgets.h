// The shell's application, window and web view, as the parts split out of
// the shell (menu actions, the web view's automation hook) reach them. The
// shell owns the one instance and clears `window` and `view` when the window
// is destroyed. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kelvo::desktop {

struct ShellWidgets {
  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;     // owned by GTK until destroyed
  WebKitWebView* view = nullptr;   // owned by the window
};

}  // namespace kelvo::desktop
