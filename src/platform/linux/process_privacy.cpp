// Not dumpable (no ptrace, no /proc/<pid>/mem for the same user) and no core.
#include "platform/process_privacy.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace kelvo::platform {

void make_process_private() noexcept {
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit no_core{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &no_core);
}

}  // namespace kelvo::platform
