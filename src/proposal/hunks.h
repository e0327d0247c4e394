// Taking only some hunks of a proposal. The hunks are numbered from 0 in the
// order its diff shows them, across all files (every "@@ " line of the diff
// starts one). A choice builds each file anew from its base content, the
// chosen hunks taken from the proposal and the others left as they were, and
// the result is checked like any proposal and diffed again. Pure.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "proposal/proposal.h"
#include "proposal/unified_diff.h"
#include "repo/context.h"

namespace kelvo {

// One hunk of a proposal: the index of its edit in the proposal and its lines.
struct ProposalHunk {
  std::size_t edit;
  DiffHunk lines;
};

// The hunks of `proposal` against the files it was made from, in diff order.
// An edit whose path is not among `base` has none.
std::vector<ProposalHunk> proposal_hunks(const ValidatedProposal& proposal, const std::vector<ContextFile>& base);

// `proposal` with only the hunks numbered in `chosen` (in any order): files
// left without a chosen hunk drop out, the summary stays. Refused when nothing
// is chosen, a number is out of range or given twice, the diff's text shows
// another number of hunk headers (a path with a line break and "@@ " in it),
// or the result breaks a rule of check_proposal (whose message it then carries). Choosing every hunk
// gives the proposal back unchanged.
std::expected<ValidatedProposal, std::string> choose_hunks(const ValidatedProposal& proposal,
                                                           const std::vector<ContextFile>& base,
                                                           std::span<const std::size_t> chosen);

}  // namespace kelvo
