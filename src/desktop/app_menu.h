// The application's menu bar and the actions behind it: About and Quit on the
// application, Close, the editing commands, Full Screen and Minimize on the
// window, with their keyboard shortcuts. Main thread only.
#pragma once

#include <gio/gio.h>

#include "desktop/shell_widgets.h"

namespace kelvo::desktop {

// Adds the application's actions and every shortcut; at the application's start-up.
void install_app_actions(ShellWidgets* widgets);

// Adds the window's actions to `widgets->window`, and keeps the Full Screen
// item's state in step with the window's.
void install_window_actions(ShellWidgets* widgets);

// The menu bar's model; the caller owns the reference.
GMenuModel* build_menu_model();

}  // namespace kelvo::desktop
