// In-process timings of the unified diff on the worst-case pairs, and of the
// whole validate_proposal for three selected files of 20,000 bytes each.
// scripts/bench-diff compares the diff with GNU diff process to process.
#include <benchmark/benchmark.h>

#include "diff_pairs.h"
#include "proposal/proposal.h"
#include "proposal/unified_diff.h"

namespace {

template <auto MakePair>
void BM_UnifiedDiff(benchmark::State& state) {
  const auto [old_text, new_text] = MakePair();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string diff = kelvo::unified_diff("f.txt", old_text, new_text);
    bytes = diff.size();
    benchmark::DoNotOptimize(diff.data());
  }
  state.counters["diff_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_UnifiedDiff<kelvo::bench::no_common_line>)->Name("unified_diff/a_no_common_line")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnifiedDiff<kelvo::bench::shuffled_repeats>)->Name("unified_diff/b_shuffled_repeats")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnifiedDiff<kelvo::bench::one_change_in_the_middle>)->Name("unified_diff/c_one_change")->Unit(benchmark::kMillisecond);

// Three 20 KB files; the answer replaces each with its worst-case partner.
void BM_ValidateProposal(benchmark::State& state) {
  const auto a = kelvo::bench::no_common_line();
  const auto b = kelvo::bench::shuffled_repeats();
  const auto c = kelvo::bench::one_change_in_the_middle();
  const std::vector<kelvo::ContextFile> files = {{"a.txt", a.first}, {"b.txt", b.first}, {"c.txt", c.first}};
  kelvo::OrderedJson edits = kelvo::OrderedJson::array();
  edits.push_back({{"path", "a.txt"}, {"content", a.second}});
  edits.push_back({{"path", "b.txt"}, {"content", b.second}});
  edits.push_back({{"path", "c.txt"}, {"content", c.second}});
  const std::string answer = kelvo::write_json(kelvo::OrderedJson{{"summary", "three files"}, {"files", edits}});
  for (auto _ : state) {
    auto result = kelvo::validate_proposal(answer, files);
    if (!result) state.SkipWithError(result.error().c_str());
    benchmark::DoNotOptimize(result);
  }
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(BM_ValidateProposal)->Name("validate_proposal/three_20KB_files")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
