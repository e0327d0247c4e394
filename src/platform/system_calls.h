// Small system services whose best form differs between systems.
#pragma once

#include <cstddef>

namespace kelvo::platform {

// A pipe whose both ends are closed on exec, as fds[0] (read) and fds[1]
// (write); 0, or -1 with errno set.
int open_pipe(int fds[2]);

// Fills `size` bytes at `data` from the system's cryptographic random source;
// false (errno set) when it cannot.
bool fill_random(void* data, std::size_t size);

}  // namespace kelvo::platform
