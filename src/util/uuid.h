// Random version 4 UUIDs from the kernel's random source, for preview and
// proposal ids and worktree folder names. Safe on any thread.
#pragma once

#include <string>

namespace kelvo {

// 36 characters, lower-case, hyphenated: "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string uuid_v4();

// The same UUID form without hyphens: 32 lower-case hexadecimal digits.
std::string uuid_v4_simple();

}  // namespace kelvo
