// Hardening the process: not dumpable and no core files, so neither another
// process of the user nor a crash can expose the access code in memory.
#include "util/process_hardening.h"

#include "platform/process_privacy.h"

namespace kelvo {

void harden_process() noexcept { platform::make_process_private(); }

}  // namespace kelvo
