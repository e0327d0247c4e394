// The worst-case text pairs of the diff benchmarks, about 20,000 bytes a side:
// (a) no line in common, (b) a few distinct lines repeated and shuffled so that
// setting aside lines found in only one text removes nothing, (c) one changed
// line in the middle. Deterministic (fixed seeds), so runs compare.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <utility>

namespace kelvo::bench {

inline constexpr std::size_t kPairBytes = 20000;

// Lines of `pick(i)` until the text is kPairBytes long (the last line cut to fit).
template <typename Pick>
std::string fill(Pick pick) {
  std::string text;
  for (std::size_t i = 0; text.size() < kPairBytes; ++i) text += pick(i);
  text.resize(kPairBytes);
  return text;
}

inline std::pair<std::string, std::string> no_common_line() {
  return {fill([](std::size_t i) { return "old line " + std::to_string(i) + "\n"; }),
          fill([](std::size_t i) { return "new line " + std::to_string(i) + "\n"; })};
}

inline std::pair<std::string, std::string> shuffled_repeats() {
  const char* const lines[] = {"a\n", "b\n", "c\n", "d\n"};
  std::mt19937 old_rng(1), new_rng(2);
  return {fill([&](std::size_t) { return std::string(lines[old_rng() % 4]); }),
          fill([&](std::size_t) { return std::string(lines[new_rng() % 4]); })};
}

inline std::pair<std::string, std::string> one_change_in_the_middle() {
  std::string old_text = fill([](std::size_t i) { return "line " + std::to_string(i) + " of the file\n"; });
  std::string new_text = old_text;
  const std::size_t middle = new_text.find('\n', kPairBytes / 2) + 1;
  new_text.insert(middle, "X");
  new_text.resize(kPairBytes);
  return {std::move(old_text), std::move(new_text)};
}

}  // namespace kelvo::bench
