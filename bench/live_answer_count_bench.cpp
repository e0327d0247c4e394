// The live answer count while a body trickles in one byte per piece: one
// endless line against the same bytes with line breaks. Each byte must be
// looked at a bounded number of times, so the endless line costs no more
// than the broken one; the ratio of their CPU times is printed last.
//   cmake --preset bench -B build/bench && cmake --build build/bench --target live_answer_count_bench
//   build/bench/bin/live_answer_count_bench
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gateway/chat.h"

namespace {

constexpr std::string_view kLine = "data: {\"type\":\"delta\",\"text\":\"abcdefghijklmnopqrstuvwxyz0123456789\"}\n";

// `bytes` bytes of delta events, or, with `endless`, the same bytes with every
// line feed but none turned into a letter: one line that never ends.
std::string body_of(std::size_t bytes, bool endless) {
  std::string body;
  body.reserve(bytes);
  while (body.size() < bytes) body.append(kLine.substr(0, bytes - body.size()));
  if (endless) std::ranges::replace(body, '\n', 'x');
  return body;
}

// Feeds `body` as the transfer does: after each one-byte piece, all received so far.
void trickle(benchmark::State& state, bool endless) {
  const std::string body = body_of(static_cast<std::size_t>(state.range(0)), endless);
  std::uint64_t chars = 0;
  for (auto _ : state) {
    kelvo::ExchangeMonitor monitor;
    const auto count = kelvo::live_answer_count(monitor);
    for (std::size_t received = 1; received <= body.size(); ++received) count(std::string_view(body).substr(0, received));
    chars = monitor.figures().answer_chars;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["answer_chars"] = static_cast<double>(chars);
}

void BM_EndlessLineTrickle(benchmark::State& state) { trickle(state, true); }
void BM_BrokenLinesTrickle(benchmark::State& state) { trickle(state, false); }

BENCHMARK(BM_EndlessLineTrickle)->Arg(250'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrokenLinesTrickle)->Arg(250'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The console output, and each run's CPU time per iteration kept for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as the default reporter does.
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) cpu_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratios() const {
    for (const auto& [name, endless] : cpu_) {
      const std::string prefix = "BM_EndlessLineTrickle";
      if (!name.starts_with(prefix)) continue;
      const auto broken = cpu_.find("BM_BrokenLinesTrickle" + name.substr(prefix.size()));
      if (broken == cpu_.end() || broken->second <= 0) continue;
      std::printf("endless line / broken lines%s: %.2f\n", name.substr(prefix.size()).c_str(), endless / broken->second);
    }
  }

 private:
  std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
