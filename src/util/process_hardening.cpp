// Hardening the process: not dumpable and no core files, so neither another
// process of the user nor a crash can expose the access code in memory.
#include "util/process_hardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace kelvo {

void harden_process() noexcept {
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit no_core{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &no_core);
}

}  // namespace kelvo
