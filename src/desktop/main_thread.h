// Hands work to the GTK main loop from any thread. Used by completions of
// commands that finish on worker threads: the page is answered, and GTK and
// WebKit objects touched, on the main thread only.
#pragma once

#include <functional>

namespace kelvo::desktop {

// Runs `work` on the thread that owns the default main context: at once when
// that is the calling thread, otherwise from the loop's next iteration.
void run_on_main_thread(std::function<void()> work);

}  // namespace kelvo::desktop
