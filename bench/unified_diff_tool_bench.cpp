// A process-level stand-in for `diff -u` built on unified_diff, so that
// scripts/bench-diff can time both programs the same way: start, read two
// files, diff, write the diff, exit. Usage: unified_diff_tool_bench OLD NEW
// (or --write-pairs DIR to write the benchmark pairs as DIR/{a,b,c}.{old,new}).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "diff_pairs.h"
#include "proposal/unified_diff.h"

namespace {

// Plain system calls, as a C program would read and write.
std::string read_file(const char* path) {
  std::string content;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return content;
}

void write_out(const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(1, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write-pairs") {
    const std::string dir = argv[2];
    const std::pair<std::string, std::string> pairs[] = {kelvo::bench::no_common_line(),
                                                         kelvo::bench::shuffled_repeats(),
                                                         kelvo::bench::one_change_in_the_middle()};
    const char* names[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
      write_file(dir + "/" + names[i] + ".old", pairs[i].first);
      write_file(dir + "/" + names[i] + ".new", pairs[i].second);
    }
    return 0;
  }
  if (argc != 3) {
    std::fputs("usage: unified_diff_tool_bench OLD NEW | --write-pairs DIR\n", stderr);
    return 2;
  }
  const std::string diff = kelvo::unified_diff("f", read_file(argv[1]), read_file(argv[2]));
  write_out(diff);
  return diff.find("\n@@ ") == std::string::npos ? 0 : 1;
}
