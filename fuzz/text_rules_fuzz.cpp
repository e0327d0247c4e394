// Fuzz target: the UTF-8 helpers and the sensitive-path rule, each against a
// slow reference written here from the definitions.
//
// Input: any bytes, used as a text and as a repository path.
// The UTF-8 reference knows valid UTF-8 as the set of encodings of every
// Unicode scalar value (built once by encoding all of them) and reads a text
// greedily against that set; an invalid stretch is the longest prefix of some
// valid encoding (at least one byte). From it: validity, the first error's
// offset and kind, the lossy decoding (one U+FFFD per invalid stretch),
// trimming of White_Space at both ends, blankness and the character count.
// The path reference splits at every "/" and tests each component, lower-cased
// for ASCII only, against the rule's own tables of names, prefixes, suffixes
// and words, the plain way.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "repo/sensitive_path.h"
#include "util/utf8.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "text_rules_fuzz: %s\n", what.c_str());
  std::abort();
}

std::string encode(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Up to four bytes and their count in one number, for sorted look-ups.
std::uint64_t pack(std::string_view bytes) {
  std::uint64_t key = bytes.size();
  for (char b : bytes) key = key << 8 | static_cast<std::uint8_t>(b);
  return key;
}

struct Encodings {
  std::vector<std::pair<std::uint64_t, char32_t>> valid;  // every encoding and its scalar value
  std::vector<std::uint64_t> prefixes;                     // every proper prefix of a longer encoding
};

const Encodings& encodings() {
  static const Encodings built = [] {
    Encodings e;
    e.valid.reserve(0x110000);
    std::array<std::uint64_t, 4> last{};  // the prefix of each length noted last: runs repeat it
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const std::string bytes = encode(c);
      e.valid.emplace_back(pack(bytes), c);
      for (std::size_t n = 1; n < bytes.size(); ++n) {
        const std::uint64_t key = pack(std::string_view(bytes).substr(0, n));
        if (key != last[n]) e.prefixes.push_back(last[n] = key);
      }
    }
    std::ranges::sort(e.valid);
    std::ranges::sort(e.prefixes);
    e.prefixes.erase(std::unique(e.prefixes.begin(), e.prefixes.end()), e.prefixes.end());
    return e;
  }();
  return built;
}

struct Piece {
  std::size_t at, size;
  bool valid;
  char32_t value;
};

std::vector<Piece> pieces(std::string_view text) {
  const Encodings& e = encodings();
  std::vector<Piece> out;
  for (std::size_t i = 0; i < text.size();) {
    bool matched = false;
    for (std::size_t n = 1; n <= 4 && i + n <= text.size() && !matched; ++n) {
      const auto key = pack(text.substr(i, n));
      const auto it = std::ranges::lower_bound(e.valid, key, {}, &std::pair<std::uint64_t, char32_t>::first);
      if (it != e.valid.end() && it->first == key) {
        out.push_back({i, n, true, it->second});
        i += n;
        matched = true;
      }
    }
    if (matched) continue;
    std::size_t stretch = 1;
    for (std::size_t n = 1; n <= 3 && i + n <= text.size(); ++n) {
      if (std::ranges::binary_search(e.prefixes, pack(text.substr(i, n)))) stretch = n;
    }
    out.push_back({i, stretch, false, 0});
    i += stretch;
  }
  return out;
}

// The White_Space property of the Unicode character database.
bool white_space(char32_t c) {
  static constexpr std::array<std::pair<char32_t, char32_t>, 10> kRanges = {{
      {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
      {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
  }};
  for (const auto& [first, last] : kRanges) {
    if (c >= first && c <= last) return true;
  }
  return false;
}

void check_utf8(std::string_view text) {
  const std::vector<Piece> all = pieces(text);
  const auto bad = std::ranges::find(all, false, &Piece::valid);
  const bool valid = bad == all.end();
  if (kelvo::is_valid_utf8(text) != valid) fail(valid ? "valid text refused" : "invalid text accepted");

  const auto error = kelvo::utf8_error(text);
  if (error.has_value() == valid) fail("utf8_error disagrees with validity");
  if (error) {
    for (char c : *error) {
      if (static_cast<std::uint8_t>(c) >= 0x80 || static_cast<std::uint8_t>(c) < 0x20) fail("error text not plain ASCII");
    }
    const bool incomplete = bad->at + bad->size == text.size() &&
                            std::ranges::binary_search(encodings().prefixes, pack(text.substr(bad->at)));
    const std::string want = incomplete ? "incomplete UTF-8 sequence at byte " + std::to_string(bad->at)
                                        : "invalid UTF-8 sequence of " + std::to_string(bad->size) +
                                              " byte(s) at byte " + std::to_string(bad->at);
    if (*error != want) fail("utf8_error \"" + *error + "\", wanted \"" + want + "\"");
  }

  std::string lossy;
  for (const Piece& p : all) lossy += p.valid ? std::string(text.substr(p.at, p.size)) : "\xEF\xBF\xBD";
  if (kelvo::lossy_utf8(text) != lossy) fail("lossy decoding differs");

  const std::string_view trimmed = kelvo::trim(text);
  if (trimmed.data() < text.data() || trimmed.data() + trimmed.size() > text.data() + text.size()) {
    fail("trim left the text");
  }
  if (!valid) return;  // the remaining helpers are defined on valid text only
  std::size_t first = 0, last = all.size();
  while (first < last && white_space(all[first].value)) ++first;
  while (last > first && white_space(all[last - 1].value)) --last;
  const std::size_t begin = first < all.size() ? all[first].at : text.size();
  const std::size_t end = last > first ? all[last - 1].at + all[last - 1].size : begin;
  if (trimmed.data() != text.data() + begin || trimmed.size() != end - begin) fail("trim differs");
  if (kelvo::is_blank(text) != (first == last)) fail("is_blank differs");
  if (kelvo::count_chars(text) != all.size()) fail("count_chars differs");
}

bool reference_sensitive(std::string_view path) {
  std::vector<std::string> components(1);
  for (char c : path) {
    if (c == '/') {
      components.emplace_back();
    } else {
      components.back() += c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    }
  }
  for (const std::string& name : components) {
    for (auto v : kelvo::kSensitiveNames) {
      if (name == v) return true;
    }
    for (auto v : kelvo::kSensitivePrefixes) {
      if (name.size() >= v.size() && name.compare(0, v.size(), v) == 0) return true;
    }
    for (auto v : kelvo::kSensitiveSuffixes) {
      if (name.size() >= v.size() && name.compare(name.size() - v.size(), v.size(), v) == 0) return true;
    }
    for (auto v : kelvo::kSensitiveWords) {
      if (name.find(v) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_utf8(text);
  if (kelvo::sensitive_path(text) != reference_sensitive(text)) fail("sensitive_path differs for " + std::string(text));
  return 0;
}
