// The entry point of kelvo-desktop: hardens the process before anything else
// runs, then hands over to the shell.
#include "desktop/shell.h"
#include "util/process_hardening.h"

int main(int argc, char** argv) {
  kelvo::harden_process();
  return kelvo::desktop::run_desktop(argc, argv);
}
