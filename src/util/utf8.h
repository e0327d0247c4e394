// UTF-8 checks and conversions shared by every module: validation, lossy
// decoding for texts that come from other programs (git's messages, paths),
// white-space trimming and character counting for what the user types.
// Pure functions; safe on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Describes the first invalid sequence of `bytes`, or nothing when the text is valid.
// The description names the byte offset and never repeats the offending bytes.
std::optional<std::string> utf8_error(std::string_view bytes);

// Decodes `bytes`, replacing every maximal invalid subsequence by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Removes Unicode white space (the White_Space property) from both ends of valid UTF-8 text.
std::string_view trim(std::string_view text);

// True when `text` is empty or only white space.
bool is_blank(std::string_view text);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_chars(std::string_view text);

}  // namespace kelvo
