// Version 4 UUIDs from the system's random source, with and without hyphens.
#include "util/uuid.h"

#include <array>
#include <cstdint>
#include <stdexcept>

#include "platform/system_calls.h"

namespace kelvo {
namespace {

std::array<std::uint8_t, 16> random_v4_bytes() {
  std::array<std::uint8_t, 16> bytes{};
  if (!platform::fill_random(bytes.data(), bytes.size())) throw std::runtime_error("no random bytes");
  // The top four bits of byte 6 become 0100, so the thirteenth hex digit is always 4.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 become 10, so the seventeenth digit is one of 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

std::string format(bool hyphens) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto bytes = random_v4_bytes();
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 digit groups.
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out += '-';
    // The high nibble comes first, so byte 0x4F is written as "4f".
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace

std::string uuid_v4() { return format(true); }
std::string uuid_v4_simple() { return format(false); }

}  // namespace kelvo
