// The desktop entry: builds kelvo-desktop's one window, web view, bridge and
// menu around one AppState and its Dispatcher, and runs the GTK main loop
// until the window closes. Call once, from `main`, on the main thread.
#pragma once

namespace kelvo::desktop {

// Runs the application; returns the process's exit status. A start-up
// failure prints "Kelvo could not start: ..." on standard error and returns
// 101 without showing a window.
int run_desktop(int argc, char** argv);

}  // namespace kelvo::desktop
