// Fuzz target for the readers of git's NUL-separated listings (the worktree
// list and the short status), which take git's output as outside input.
//
// Input: the first byte picks the form and the chunking; the rest is either
// raw listing bytes (even form) or the makings of a well-formed listing (odd
// form), split at 0xFF bytes into paths.
// Checked, raw: any split of the bytes into pieces gives the same entries as
// feeding them whole; no kept field exceeds kMaxField, and no path holds a NUL.
// Checked, well-formed: a listing written from the paths reads back as exactly
// those paths (a worktree whose path is too long is left out, a status path
// is cut and marked), with the rename's original path skipped.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/git_listing.h"

namespace {

using kelvo::kMaxField;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "git_listing_fuzz: %s\n", what);
  std::abort();
}

struct Seen {
  std::vector<std::string> worktrees;  // path, head and prunable as one text each
  std::vector<std::string> status;     // letters, cut mark and path
  bool operator==(const Seen&) const = default;
};

// Feeds `bytes` to both readers in pieces of `piece` bytes (0: whole).
Seen read(std::string_view bytes, std::size_t piece) {
  Seen seen;
  kelvo::WorktreeListReader worktrees([&](kelvo::ListedWorktree&& w) {
    if (w.path.size() > kMaxField - 9 || w.head.size() > kMaxField) fail("worktree field beyond its cap");
    if (w.path.find('\0') != std::string::npos) fail("NUL inside a worktree path");
    seen.worktrees.push_back(w.path + '\n' + w.head + (w.prunable ? "\nprunable" : ""));
  });
  kelvo::StatusReader status([&](const kelvo::StatusEntry& e) {
    if (e.path.size() > kMaxField) fail("status path beyond its cap");
    if (e.path.find('\0') != std::string_view::npos) fail("NUL inside a status path");
    seen.status.push_back(std::string{e.index, e.worktree, e.path_cut ? '!' : '.'} + std::string(e.path));
  });
  if (piece == 0) piece = bytes.size() + 1;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    worktrees.feed(bytes.substr(at, piece));
    status.feed(bytes.substr(at, piece));
  }
  worktrees.finish();
  status.finish();
  return seen;
}

std::vector<std::string> paths_of(std::string_view rest) {
  std::vector<std::string> paths;
  std::string path;
  for (char c : rest) {
    if (static_cast<unsigned char>(c) == 0xFF) {
      paths.push_back(path);
      path.clear();
    } else if (c != '\0') {
      path.push_back(c);
    }
  }
  paths.push_back(path);
  // A few long paths so that the caps are reached within small inputs.
  for (std::string& p : paths) {
    if (p.starts_with("LONG")) p.append(kMaxField, 'x');
  }
  return paths;
}

void check_well_formed(std::string_view rest, std::size_t piece) {
  const std::vector<std::string> paths = paths_of(rest);
  const std::string head(40, 'a');
  std::string listing, status;
  std::vector<std::string> want_worktrees, want_status;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& p = paths[i];
    listing += "worktree " + p + '\0' + "HEAD " + head + '\0' + (i % 2 ? "detached" : "branch refs/heads/x") + '\0' +
               (i % 3 == 0 ? std::string("prunable gitdir file points to non-existent location") + '\0' : "") + '\0';
    // An empty path is still an entry git could print.
    if (9 + p.size() <= kMaxField) want_worktrees.push_back(p + '\n' + head + (i % 3 == 0 ? "\nprunable" : ""));
    if (p.empty()) continue;
    const bool renamed = i % 2 == 1;
    status += std::string(renamed ? "R " : " M") + ' ' + p + '\0';
    if (renamed) status += "old/" + p + '\0';
    const bool cut = 3 + p.size() > kMaxField;
    want_status.push_back(std::string(renamed ? "R " : " M") + (cut ? '!' : '.') +
                          p.substr(0, cut ? kMaxField - 3 : p.size()));
  }
  if (read(listing, piece).worktrees != want_worktrees) fail("well-formed worktree list read back wrong");
  if (read(status, piece).status != want_status) fail("well-formed status read back wrong");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t piece = data[0] >> 1;  // 0: whole; else pieces of 1 to 127 bytes
  if (data[0] % 2 == 1) {
    check_well_formed(rest, piece);
    return 0;
  }
  const Seen whole = read(rest, 0);
  if (!(read(rest, piece == 0 ? 1 : piece) == whole)) fail("entries depend on how the bytes arrive");
  return 0;
}
