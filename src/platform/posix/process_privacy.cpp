// No core file; keeping other processes of the user out has no portable call
// and is left to the system's own rules.
#include "platform/process_privacy.h"

#include <sys/resource.h>

namespace kelvo::platform {

void make_process_private() noexcept {
  const rlimit no_core{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &no_core);
}

}  // namespace kelvo::platform
