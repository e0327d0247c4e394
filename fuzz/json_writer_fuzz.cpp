// Fuzz target: the one JSON writer, read back by the one reader.
//
// Input: a small program that builds a value (null, booleans, signed and
// unsigned integers, finite doubles, strings of any bytes, arrays and objects
// nested up to 16 levels), once as Json and once as OrderedJson.
// Checked: with valid UTF-8 strings the strict and the lenient writer agree,
// the text reads back to the same value, Json members come out in byte order
// and OrderedJson members in insertion order, and the text is compact with
// only the standard escapes (two-character ones, other controls as \u00xx in
// lower-case hex, nothing else escaped). With an invalid string the strict
// writer refuses, and the lenient one writes U+FFFD for each bad stretch.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/utf8.h"

namespace {

using kelvo::Json;
using kelvo::OrderedJson;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "json_writer_fuzz: %s\n", what.c_str());
  std::abort();
}

class Builder {
 public:
  explicit Builder(std::string_view input) : in_(input) {}

  // Builds the next value into both trees.
  void build(Json& sorted, OrderedJson& ordered, int depth) {
    const auto set = [&](const auto& value) {
      sorted = value;
      ordered = value;
    };
    switch (depth >= 16 ? byte() % 6 : byte() % 8) {
      case 0: set(nullptr); break;
      case 1: set((byte() & 1) != 0); break;
      case 2: set(static_cast<std::int64_t>(word())); break;
      case 3: set(word()); break;
      case 4: {
        double d;
        const std::uint64_t bits = word();
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d)) {
          set(d);
        } else {
          set(nullptr);
        }
        break;
      }
      case 5: set(text()); break;
      case 6: {
        sorted = Json::array();
        ordered = OrderedJson::array();
        for (int n = byte() % 5; n > 0 && !done(); --n) {
          build(sorted.emplace_back(), ordered.emplace_back(), depth + 1);
        }
        break;
      }
      default: {
        sorted = Json::object();
        ordered = OrderedJson::object();
        for (int n = byte() % 5; n > 0 && !done(); --n) {
          const std::string name = text();
          build(sorted[name], ordered[name], depth + 1);
        }
      }
    }
  }
 private:
  bool done() const { return at_ >= in_.size(); }
  std::uint8_t byte() { return done() ? 0 : static_cast<std::uint8_t>(in_[at_++]); }
  std::uint64_t word() {
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = w << 8 | byte();
    return w;
  }
  std::string text() {
    const std::size_t n = std::min<std::size_t>(byte() % 24, in_.size() - std::min(at_, in_.size()));
    std::string s(in_.substr(at_, n));
    at_ += n;
    return s;
  }

  std::string_view in_;
  std::size_t at_ = 0;
};

// Compact, and inside strings only the standard escapes.
void check_text(std::string_view text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (!in_string) {
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') fail("white space in compact text");
      in_string = c == '"';
      continue;
    }
    if (c < 0x20) fail("a raw control character");
    if (c == '"') {
      in_string = false;
    } else if (c == '\\') {
      const char e = i + 1 < text.size() ? text[++i] : '\0';
      if (e == 'u') {
        const std::string_view hex = text.substr(i + 1, 4);
        if (hex.size() != 4 || !hex.starts_with("00") || hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
          fail("escape \\u" + std::string(hex));
        }
        const int value = std::stoi(std::string(hex), nullptr, 16);
        if (value >= 0x20 || value == '\b' || value == '\f' || value == '\n' || value == '\r' || value == '\t') {
          fail("\\u escape where none or a short one belongs: " + std::string(hex));
        }
        i += 4;
      } else if (std::string_view("\"\\bfnrt").find(e) == std::string_view::npos || e == '\0') {
        fail(std::string("escape \\") + e);
      }
    }
  }
}

template <typename J>
void check_order(const J& written_from, const OrderedJson& read_back, bool sorted) {
  if (!read_back.is_structured()) return;
  if (read_back.is_object()) {
    std::string previous;
    bool first = true;
    auto expected = written_from.begin();
    for (auto it = read_back.begin(); it != read_back.end(); ++it, ++expected) {
      if (sorted && !first && !(previous < it.key())) fail("members not in byte order");
      if (!sorted && it.key() != expected.key()) fail("members not in insertion order");
      previous = it.key();
      first = false;
      check_order(*expected, *it, sorted);
    }
  } else {
    for (std::size_t i = 0; i < read_back.size(); ++i) check_order(written_from[i], read_back[i], sorted);
  }
}

// True when every string and member name of `value` is valid UTF-8.
bool all_valid(const Json& value) {
  if (value.is_string()) return kelvo::is_valid_utf8(value.get<std::string>());
  if (value.is_array()) return std::ranges::all_of(value, all_valid);
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      if (!kelvo::is_valid_utf8(name) || !all_valid(member)) return false;
    }
  }
  return true;
}

// `value` with every string and member name decoded lossily; `merged` turns
// true when two member names decode to the same one.
Json lossy(const Json& value, bool& merged) {
  if (value.is_string()) return kelvo::lossy_utf8(value.get<std::string>());
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) out.push_back(lossy(element, merged));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [name, member] : value.items()) {
      const std::string decoded = kelvo::lossy_utf8(name);
      merged = merged || out.contains(decoded);
      out[decoded] = lossy(member, merged);
    }
    return out;
  }
  return value;
}

template <typename J>
void check_round_trip(const J& value) {
  const bool valid = all_valid(Json(value));
  const std::string text = kelvo::write_json(value);
  check_text(text);
  const auto strict = kelvo::try_write_json(value);
  if (strict.has_value() != valid) fail(valid ? "strict writer refused valid text" : "strict writer wrote invalid text");
  if (strict && *strict != text) fail("strict and lenient writers differ");
  // Lossy decoding may merge two member names into one, and the reader
  // refuses the repeated name; only texts with distinct names read back.
  bool merged = false;
  const Json expected = lossy(Json(value), merged);
  if (merged) return;
  const auto back = kelvo::read_json(text);
  if (!back) fail("written text does not read back: " + back.error());
  if (valid && *back != Json(value)) fail("read back a different value: " + text);
  if (!valid && *back != expected) {
    fail("invalid strings not replaced stretch by stretch: " + text);
  }
  if (valid) check_order(value, OrderedJson::parse(text), std::is_same_v<J, Json>);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Builder builder(std::string_view(reinterpret_cast<const char*>(data), size));
  Json sorted;
  OrderedJson ordered;
  builder.build(sorted, ordered, 0);
  check_round_trip(sorted);
  check_round_trip(ordered);
  return 0;
}
