// Hunk choice: each file rebuilt line by line from its base, the chosen hunks
// in their new form and the rest in their old, then checked as a proposal.
#include "proposal/hunks.h"

#include <algorithm>

namespace kelvo {
namespace {

const ContextFile* base_of(const std::vector<ContextFile>& base, const std::string& path) {
  const auto it = std::ranges::find(base, path, &ContextFile::path);
  return it == base.end() ? nullptr : &*it;
}

// The hunks a reader of the diff text counts: lines that start with "@@ ",
// a line ending after LF or CR. Only a path can hold such a line besides the
// hunk headers themselves, and a path that does makes the numbers ambiguous.
std::size_t hunk_headers_in_text(std::string_view diff) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < diff.size(); ++at) {
    const bool line_start = at == 0 || diff[at - 1] == '\n' || diff[at - 1] == '\r';
    if (line_start && diff.substr(at, 3) == "@@ ") ++count;
  }
  return count;
}

void append_lines(std::string& out, const std::vector<std::string_view>& lines, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) out += lines[i];
}

}  // namespace

std::vector<ProposalHunk> proposal_hunks(const ValidatedProposal& proposal, const std::vector<ContextFile>& base) {
  std::vector<ProposalHunk> hunks;
  for (std::size_t e = 0; e < proposal.files.size(); ++e) {
    const ContextFile* old = base_of(base, proposal.files[e].path);
    if (old == nullptr) continue;
    for (const DiffHunk& hunk : diff_hunks(old->content, proposal.files[e].content)) hunks.push_back({e, hunk});
  }
  return hunks;
}

std::expected<ValidatedProposal, std::string> choose_hunks(const ValidatedProposal& proposal,
                                                           const std::vector<ContextFile>& base,
                                                           std::span<const std::size_t> chosen) {
  if (chosen.empty()) return std::unexpected(std::string("反映する変更を1つ以上選んでください"));
  const std::vector<ProposalHunk> hunks = proposal_hunks(proposal, base);
  if (hunk_headers_in_text(proposal.diff) != hunks.size()) {
    return std::unexpected(std::string("変更の区切りを読み取れないため、一部だけを反映することはできません"));
  }
  std::vector<char> taken(hunks.size(), 0);
  for (const std::size_t number : chosen) {
    if (number >= hunks.size()) {
      return std::unexpected("選んだ変更の番号が範囲外です: " + std::to_string(number));
    }
    if (taken[number]) return std::unexpected("同じ変更が重複して選ばれています: " + std::to_string(number));
    taken[number] = 1;
  }

  std::vector<ModelEdit> edits;
  std::size_t next = 0;  // the first hunk of the current edit
  for (std::size_t e = 0; e < proposal.files.size(); ++e) {
    const ModelEdit& edit = proposal.files[e];
    std::size_t end = next;
    while (end < hunks.size() && hunks[end].edit == e) ++end;
    const bool any = std::any_of(taken.begin() + static_cast<std::ptrdiff_t>(next),
                                 taken.begin() + static_cast<std::ptrdiff_t>(end), [](char t) { return t != 0; });
    if (any) {
      // Between hunks lie lines both texts share, so every boundary joins the
      // same neighbours as in one of them and the lines split again as here.
      const std::string& old_text = base_of(base, edit.path)->content;
      const std::vector<std::string_view> old_lines = diff_lines(old_text);
      const std::vector<std::string_view> new_lines = diff_lines(edit.content);
      std::string content;
      std::size_t at = 0;  // the next old line not yet taken
      for (std::size_t h = next; h < end; ++h) {
        const DiffHunk& lines = hunks[h].lines;
        append_lines(content, old_lines, at, lines.old_begin);
        if (taken[h]) append_lines(content, new_lines, lines.new_begin, lines.new_end);
        else append_lines(content, old_lines, lines.old_begin, lines.old_end);
        at = lines.old_end;
      }
      append_lines(content, old_lines, at, old_lines.size());
      edits.push_back({edit.path, std::move(content)});
    }
    next = end;
  }
  return check_proposal(proposal.summary, std::move(edits), base);
}

}  // namespace kelvo
