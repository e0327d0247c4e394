// The entry point of kelvo-desktop: hardens the process before anything else
// runs, then hands over to the shell.
#include "desktop/shell.h"
#include "platform/heap_block.h"
#include "util/process_hardening.h"

int main(int argc, char** argv) {
  kelvo::harden_process();
  // The window may open one large repository after another for hours.
  kelvo::platform::return_large_blocks_promptly();
  return kelvo::desktop::run_desktop(argc, argv);
}
