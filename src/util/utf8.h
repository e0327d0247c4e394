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

// One step through bytes that may not all be UTF-8: the scalar value that
// starts at `at` and its length in bytes, or, where no valid sequence starts
// there, no value and the length of the invalid part to step over (at least 1).
struct Utf8Step {
  std::optional<char32_t> value;
  std::size_t length;
};
Utf8Step decode_utf8_at(std::string_view bytes, std::size_t at);

// Writes the UTF-8 form of the scalar value `c` (one to four bytes) to `out`
// and returns how many bytes it wrote.
std::size_t encode_utf8(char32_t c, char (&out)[4]);

// Appends the UTF-8 form of the scalar value `c` to `out`.
void append_utf8(std::string& out, char32_t c);

}  // namespace kelvo
