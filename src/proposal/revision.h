// Revisions: asking the model to rework its own proposal. The request sends
// the task and the files exactly as first sent, the previous proposal's new
// contents and the user's feedback; the answer must pass the same checks as a
// first proposal, against the same base files. Pure except `fetch_revision`,
// which blocks on the gateway. No shared state.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "gateway/exchange_monitor.h"
#include "gateway/gateway.h"
#include "proposal/proposal.h"
#include "repo/context.h"
#include "util/json.h"

namespace kelvo {

// Follows the proposal instruction in the system message of a revision; a test pins its bytes.
extern const std::string_view kRevisionInstruction;

// Feedback is counted like a task: Unicode characters, not blank.
inline constexpr std::size_t kMaxFeedbackChars = 4000;
// Revisions of the proposal made from one first preview.
inline constexpr int kMaxRevisions = 5;
inline constexpr std::string_view kFeedbackLength = "修正の依頼は1〜4000文字で入力してください";
inline constexpr std::string_view kTooManyRevisions = "修正は5回までです";

// What one revision sends besides the model.
struct RevisionRequest {
  std::string_view task;                 // the task as first sent
  const std::vector<ContextFile>& files;  // the files as first sent (the base of the answer's diff)
  const std::vector<ModelEdit>& previous;  // the previous proposal's new contents, in its order
  std::string_view feedback;
};

// Succeeds for feedback of 1 to 4000 characters that is not only white space.
std::expected<void, std::string> check_feedback(std::string_view feedback);

// Succeeds when the files read again equal the ones first read, paths and
// contents, in order; otherwise fails with the "files changed" text.
std::expected<void, std::string> ensure_files_unchanged(const std::vector<ContextFile>& first,
                                                        const std::vector<ContextFile>& reread);

// The chat body of a revision request for `model`.
Json revision_request(std::string_view model, const RevisionRequest& request);

// Sends the revision request and validates the answer like a first proposal.
std::expected<ValidatedProposal, AppError> fetch_revision(const Endpoint& endpoint, std::string_view access_code,
                                                          std::string_view model, const RevisionRequest& request,
                                                          ExchangeMonitor* monitor = nullptr);

}  // namespace kelvo
