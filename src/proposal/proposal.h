// Proposals: the request that asks a model for new file contents, the checks
// its answer must pass, and the unified diff shown for review. Pure except
// `fetch_proposal`, which blocks on the gateway. No shared state.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "gateway/exchange_monitor.h"
#include "gateway/gateway.h"
#include "repo/context.h"
#include "util/json.h"

namespace kelvo {

// The fixed system instruction; a test pins its exact bytes.
extern const std::string_view kProposalInstruction;

struct ModelEdit {
  std::string path;
  std::string content;
  bool operator==(const ModelEdit&) const = default;
};

struct ValidatedProposal {
  std::string summary;
  std::string diff;
  std::vector<ModelEdit> files;
};

// The chat body of a proposal request for `model`.
Json proposal_request(std::string_view model, std::string_view task, const std::vector<ContextFile>& files);

// Sends the proposal request and validates the answer. `monitor`, when
// given, watches and may abort the exchange (see post_chat).
std::expected<ValidatedProposal, AppError> fetch_proposal(const Endpoint& endpoint, std::string_view access_code,
                                                          std::string_view model, std::string_view task,
                                                          const std::vector<ContextFile>& files,
                                                          ExchangeMonitor* monitor = nullptr);

// Checks the model's answer against the selected files and builds the diff.
std::expected<ValidatedProposal, std::string> validate_proposal(std::string_view answer,
                                                                const std::vector<ContextFile>& files);

// The checks every proposal must pass once its answer is read: the summary,
// the number of edits, and each edit (a selected path, once, valid UTF-8, at
// most 20000 bytes, a real change), in that order, then the diff. Used for
// the model's answer and for every proposal made from one.
std::expected<ValidatedProposal, std::string> check_proposal(std::string summary, std::vector<ModelEdit> edits,
                                                             const std::vector<ContextFile>& files);

}  // namespace kelvo
