// The non-template part of the JSON string decoder: where a raw run of a
// string stops being UTF-8, for the reader's position of the error.
#include "util/json_string.h"

namespace kelvo {

std::size_t first_invalid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t length = 1;
    while (length <= 4 && !(i + length <= bytes.size() && is_valid_utf8(bytes.substr(i, length)))) ++length;
    if (length > 4) return i;
    i += length;
  }
  return i;
}

}  // namespace kelvo
