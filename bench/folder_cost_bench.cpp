// What settling the kind of a folder's tracked files costs, by how many the
// folder holds: a status call per file against one listing of the folder
// (open, one read of its entries, close), over every folder of a real
// repository with that many tracked files. The folder examiner lists a folder
// from the size where a listing takes fewer system calls; this shows where it
// takes less time on the machine at hand. The timings are the process's CPU
// time (one thread), which counts the system's work for it and not other
// programs' load.
//
//   KELVO_BENCH_REPO=~/.cache/kelvo-bench/usr build/bench/bin/folder_cost_bench
//
// (scripts/bench-inspect --shape usr makes that repository.)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/folder_entries.h"
#include "platform/folders.h"
#include "repo/git_runner.h"

namespace {

constexpr int kLargest = 8;

struct Repository {
  std::string error;
  int root_fd = -1;
  // By tracked-file count (1 to kLargest): the folders, each with its files' paths.
  std::map<int, std::vector<std::pair<std::string, std::vector<std::string>>>> folders;
};

const Repository& repository() {
  static const Repository repo = [] {
    Repository r;
    const char* path = std::getenv("KELVO_BENCH_REPO");
    if (path == nullptr) {
      r.error = "set KELVO_BENCH_REPO to a repository";
      return r;
    }
    auto listing = kelvo::run_git(path, {"ls-files", "-z"});
    if (!listing) {
      r.error = listing.error();
      return r;
    }
    std::map<std::string, std::vector<std::string>> by_folder;
    for (std::size_t at = 0; at < listing->size();) {
      const std::size_t end = listing->find('\0', at);
      const std::string file = listing->substr(at, end - at);
      const std::size_t slash = file.rfind('/');
      by_folder[slash == std::string::npos ? "." : file.substr(0, slash)].push_back(file);
      at = end == std::string::npos ? listing->size() : end + 1;
    }
    for (auto& [folder, files] : by_folder) {
      if (files.size() <= kLargest) r.folders[static_cast<int>(files.size())].emplace_back(folder, std::move(files));
    }
    r.root_fd = kelvo::platform::open_root_folder(path);
    if (r.root_fd < 0) r.error = "cannot open the repository";
    return r;
  }();
  return repo;
}

template <bool kListing>
void BM_FolderCost(benchmark::State& state) {
  const Repository& repo = repository();
  if (!repo.error.empty()) return state.SkipWithError(repo.error.c_str());
  const auto found = repo.folders.find(static_cast<int>(state.range(0)));
  if (found == repo.folders.end()) return state.SkipWithError("no folder of that size");
  const auto& folders = found->second;
  alignas(kelvo::platform::EntryRecord) char buffer[32768];
  std::size_t settled = 0;
  for (auto _ : state) {
    for (const auto& [folder, files] : folders) {
      if constexpr (kListing) {
        kelvo::platform::FolderEntries entries(::openat(repo.root_fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        settled += entries.read(buffer, sizeof buffer) > 0;
      } else {
        for (const std::string& file : files) {
          struct stat st;
          settled += ::fstatat(repo.root_fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        }
      }
    }
  }
  benchmark::DoNotOptimize(settled);
  state.counters["folders"] = static_cast<double>(folders.size());
  // Seconds of CPU time a folder, printed with its SI prefix (u: microseconds).
  state.counters["per_folder"] = benchmark::Counter(static_cast<double>(folders.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_FolderCost<false>)->Name("folder_cost/status_calls")->DenseRange(1, kLargest)->MeasureProcessCPUTime();
BENCHMARK(BM_FolderCost<true>)->Name("folder_cost/listing")->DenseRange(1, kLargest)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
