// The sensitive-path rule's fast test: every tracked path of a repository
// passes through it, so each name is lower-cased on the stack and most rules
// are skipped after looking at one byte.
#include "repo/sensitive_path.h"

#include <string>

namespace kelvo {
namespace {

// The bytes that rules of each kind can start (or, for suffixes, end) with:
// a name that has none of them in those places skips those rules' tests.
using ByteSet = std::array<bool, 256>;
template <std::size_t... N>
constexpr ByteSet bytes_of(bool last, const std::array<std::string_view, N>&... tables) {
  ByteSet set{};
  const auto add = [&](const auto& table) {
    for (std::string_view v : table) set[static_cast<unsigned char>(last ? v.back() : v.front())] = true;
  };
  (add(tables), ...);
  return set;
}
constexpr ByteSet kNameOrPrefixStarts = bytes_of(false, kSensitiveNames, kSensitivePrefixes);
constexpr ByteSet kSuffixEnds = bytes_of(true, kSensitiveSuffixes);
constexpr ByteSet kWordStarts = bytes_of(false, kSensitiveWords);
static_assert([] {
  for (auto v : kSensitiveWords) {
    if (v.size() < 2) return false;
  }
  return true;
}(), "the containment test looks at two bytes before comparing");
static_assert([] {
  for (auto v : kSensitiveSuffixes) {
    if (v.size() < 2) return false;
  }
  return true;
}(), "the suffix test looks at two bytes before comparing");

}  // namespace

// The lower-cased copy of a name lives in a stack buffer; only names longer
// than that take the heap.
bool sensitive_component(std::string_view component) {
  const std::size_t size = component.size();
  if (size == 0) return false;
  char small[128];
  std::string large;
  char* lower = small;
  if (size > sizeof small) {
    large.resize(size);
    lower = large.data();
  }
  for (std::size_t i = 0; i < size; ++i) {
    const char c = component[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view name(lower, size);
  const auto in = [](const ByteSet& set, char c) { return set[static_cast<unsigned char>(c)]; };

  if (in(kNameOrPrefixStarts, name.front())) {
    for (auto v : kSensitiveNames) {
      if (name == v) return true;
    }
    for (auto v : kSensitivePrefixes) {
      if (name.starts_with(v)) return true;
    }
  }
  if (in(kSuffixEnds, name.back())) {
    for (auto v : kSensitiveSuffixes) {
      if (size >= v.size() && name[size - 2] == v[v.size() - 2] && name.ends_with(v)) return true;
    }
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (!in(kWordStarts, name[i])) continue;
    const std::string_view rest = name.substr(i);
    for (auto v : kSensitiveWords) {
      // Two bytes decide most mismatches without a call.
      if (rest.size() >= v.size() && rest[0] == v[0] && rest[1] == v[1] && rest.starts_with(v)) return true;
    }
  }
  return false;
}

bool sensitive_path(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (sensitive_component(path.substr(start, slash - start))) return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace kelvo
