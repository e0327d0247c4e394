// fetch_proposal and fetch_revision live apart from the pure parts so that
// they link without the gateway client (the fuzz target and the diff
// benchmark need only those).
#include "gateway/chat.h"
#include "proposal/proposal.h"
#include "proposal/revision.h"

namespace kelvo {
namespace {

// Sends `body` and validates the answer against the files that were sent.
std::expected<ValidatedProposal, AppError> fetch_validated(const Endpoint& endpoint, std::string_view access_code,
                                                           const Json& body, const std::vector<ContextFile>& files,
                                                           ExchangeMonitor* monitor) {
  auto answer = post_chat(endpoint, access_code, body, monitor);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto proposal = validate_proposal(*answer, files);
  if (!proposal) return std::unexpected(AppError(std::move(proposal.error())));
  return std::move(*proposal);
}

}  // namespace

std::expected<ValidatedProposal, AppError> fetch_proposal(const Endpoint& endpoint, std::string_view access_code,
                                                          std::string_view model, std::string_view task,
                                                          const std::vector<ContextFile>& files,
                                                          ExchangeMonitor* monitor) {
  return fetch_validated(endpoint, access_code, proposal_request(model, task, files), files, monitor);
}

std::expected<ValidatedProposal, AppError> fetch_revision(const Endpoint& endpoint, std::string_view access_code,
                                                          std::string_view model, const RevisionRequest& request,
                                                          ExchangeMonitor* monitor) {
  return fetch_validated(endpoint, access_code, revision_request(model, request), request.files, monitor);
}

}  // namespace kelvo
