// Throughput of the event-stream parser on bodies of small deltas, and how its
// time grows with the body: answer assembly must stay linear in the body size.
//   cmake --preset bench -B build/bench && cmake --build build/bench --target chat_events_bench
//   build/bench/bin/chat_events_bench
#include <string>

#include <benchmark/benchmark.h>

#include "gateway/chat.h"

namespace {

// A body of exactly `bytes` bytes: delta events of `text`, a done event, and
// comment lines as filler. The answer stays under the 150,000-byte limit for
// every size used here.
std::string event_body(std::size_t bytes, const std::string& text) {
  const std::string line = "data: {\"type\":\"delta\",\"text\":\"" + text + "\"}\n";
  const std::string done = "data: {\"type\":\"done\"}\n";
  std::string body;
  body.reserve(bytes);
  while (body.size() + line.size() + done.size() <= bytes) body += line;
  body += done;
  if (body.size() < bytes) {
    body += ':';
    body.append(bytes - body.size() - 1, 'x');
    if (!body.empty()) body.back() = '\n';
  }
  return body;
}

void run(benchmark::State& state, const std::string& text) {
  const std::string body = event_body(static_cast<std::size_t>(state.range(0)), text);
  std::size_t answer_bytes = 0;
  for (auto _ : state) {
    auto answer = kelvo::parse_chat_events(body);
    if (!answer) {
      state.SkipWithError(answer.error().message().c_str());
      return;
    }
    answer_bytes = answer->size();
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.SetComplexityN(state.range(0));
  state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
}

void BM_SmallAsciiDeltas(benchmark::State& state) { run(state, "abcd"); }
void BM_SmallJapaneseDeltas(benchmark::State& state) { run(state, "あ"); }
void BM_EscapedDeltas(benchmark::State& state) { run(state, "a\\n\\u3042"); }

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : {62'500, 125'000, 250'000, 500'000, 1'000'000}) b->Arg(n);
  b->Complexity(benchmark::oN);
}

BENCHMARK(BM_SmallAsciiDeltas)->Apply(sizes);
BENCHMARK(BM_SmallJapaneseDeltas)->Arg(1'000'000);
BENCHMARK(BM_EscapedDeltas)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
