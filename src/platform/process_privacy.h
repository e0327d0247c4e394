// Keeping this process's memory to itself: no other process of the same user
// may read it (a debugger attaching, a memory file) and no crash writes it to
// a core file.
#pragma once

namespace kelvo::platform {

// Does what the system allows of that; both only lower this process's own
// rights, so there is nothing to report. Children inherit the core limit.
void make_process_private() noexcept;

}  // namespace kelvo::platform
