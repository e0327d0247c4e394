// Benchmark helper: how long answering one asset request takes (table lookup
// and Brotli decompression, as the custom scheme does for every request).
//   kelvo_asset_serve_timing [PATH] [RUNS]     (default /assets/paper.png, 50)
// Prints: path, decompressed and stored bytes, then median and min in ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/assets.h"

int main(int argc, char** argv) {
  using namespace kelvo::desktop;
  const std::string path = argc > 1 ? argv[1] : "/assets/paper.png";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 50;
  const AssetEntry* entry = find_asset(embedded_assets(), path);
  if (entry == nullptr || entry->path != path) {
    std::fprintf(stderr, "%s is not in the asset table\n", path.c_str());
    return 1;
  }
  std::vector<double> times;
  std::size_t size = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto served = serve_asset(embedded_assets(), path);
    auto end = std::chrono::steady_clock::now();
    if (!served) return 1;
    size = served->body.size();
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("%s %zu %zu %.3f %.3f\n", path.c_str(), size, entry->compressed.size(), times[times.size() / 2],
              times.front());
  return 0;
}
