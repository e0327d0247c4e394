#include "desktop/shell.h"
#include "util/process_hardening.h"

int main(int argc, char** argv) {
  kelvo::harden_process();
  return kelvo::desktop::run_desktop(argc, argv);
}
