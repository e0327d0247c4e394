// Process hardening for the two programs, which hold the access code in
// memory: no other process of the same user may read that memory (a debugger,
// the process's memory file) and no crash leaves it in a core file. Called once, first
// thing in main, before any code is read or typed; main thread.
#pragma once

namespace kelvo {

// Makes this process non-dumpable where the system has that (Linux) and sets
// its core file size limit to zero. Both only lower this process's own
// rights, which the kernel always grants, so there is nothing to report.
// Child processes start dumpable again (the flag is reset when they execute a
// program); they inherit the core limit.
void harden_process() noexcept;

}  // namespace kelvo
