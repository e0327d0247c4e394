// The one decoder of JSON string text: escapes, \u escapes with their
// surrogate pairs, and the checks a string must pass (RFC 8259: no raw
// control characters, only the standard escapes, surrogates only in pairs,
// valid UTF-8). It is written once and shared by the two readers that cannot
// use the general reader (read_json in util/json.h, which reads every other
// JSON text of the system):
// - the chat event reader (gateway/chat.cpp), for speed: its fast path reads
//   the usual flat event without building a value, gives views into the body
//   for strings without escapes and decodes the others with this into a
//   std::string scratch buffer;
// - the wiping argument reader (app/command_args.cpp), for the access code:
//   it decodes into WipedText, so no buffer on the way keeps a copy.
// Pure functions; safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/utf8.h"
#include "util/wiped_text.h"

namespace kelvo {

// Offset of the first byte of `bytes` that starts no valid UTF-8 sequence
// (`bytes.size()` when all of it is valid).
std::size_t first_invalid_utf8(std::string_view bytes);

namespace json_string_detail {

template <typename Out>
void append(Out& out, std::string_view bytes) {
  if constexpr (requires { out.append(bytes); }) {
    out.append(bytes);
  } else {
    for (char c : bytes) out.push_back(c);
  }
}

// Four hexadecimal digits at `at`; on failure `at` is the first byte that is no digit.
inline bool read_hex4(std::string_view text, std::size_t& at, char32_t& code) {
  code = 0;
  for (int i = 0; i < 4; ++i) {
    if (at >= text.size()) return false;
    const char c = text[at];
    code <<= 4;
    if (c >= '0' && c <= '9') {
      code |= static_cast<char32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      code |= static_cast<char32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      code |= static_cast<char32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    ++at;
  }
  return true;
}

}  // namespace json_string_detail

// Decodes the JSON string text that continues at `text[at]` up to and
// including its closing quote, and appends the decoded text to `out`.
// `run_start` is the byte after the opening quote; the bytes from there to
// `at` must be plain (no quote, backslash or byte below 0x20), so a caller
// that scanned ahead for an escape goes on where it stopped.
// On success `at` is just past the closing quote. On failure `at` is the
// offset of the byte where the text stopped being a JSON string (the end of
// the text when it ends inside the string), and `out` holds a decoded part.
// `Out` is std::string or WipedText; for WipedText the scratch bytes of each
// \u escape are wiped too, since the string may be the access code.
template <typename Out>
bool decode_json_string(std::string_view text, std::size_t run_start, std::size_t& at, Out& out) {
  // Raw runs between escapes are checked as UTF-8 as a whole (unless all
  // ASCII, as most are), then copied.
  bool non_ascii = at > run_start;  // what the caller scanned is not known to be ASCII
  const auto flush_run = [&] {
    const std::string_view run = text.substr(run_start, at - run_start);
    if (non_ascii && !is_valid_utf8(run)) {
      at = run_start + first_invalid_utf8(run);
      return false;
    }
    json_string_detail::append(out, run);
    return true;
  };
  for (;;) {
    if (at >= text.size()) return false;
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '"') {
      if (!flush_run()) return false;
      ++at;
      return true;
    }
    if (c < 0x20) return false;
    if (c != '\\') {
      non_ascii |= c >= 0x80;
      ++at;
      continue;
    }
    if (!flush_run()) return false;
    ++at;
    if (at >= text.size()) return false;
    switch (text[at++]) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        char32_t code = 0;
        if (!json_string_detail::read_hex4(text, at, code)) return false;
        if (code >= 0xDC00 && code <= 0xDFFF) return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
          if (text.substr(at, 2) != "\\u") return false;
          at += 2;
          char32_t low = 0;
          if (!json_string_detail::read_hex4(text, at, low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return false;
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        char bytes[4];
        json_string_detail::append(out, std::string_view(bytes, encode_utf8(code, bytes)));
        if constexpr (std::is_same_v<Out, WipedText>) wipe_bytes(bytes, sizeof bytes);
        break;
      }
      default:
        --at;
        return false;
    }
    run_start = at;
    non_ascii = false;
  }
}

// As above for a string whose text after the opening quote starts at `at`.
template <typename Out>
bool decode_json_string(std::string_view text, std::size_t& at, Out& out) {
  return decode_json_string(text, at, at, out);
}

}  // namespace kelvo
