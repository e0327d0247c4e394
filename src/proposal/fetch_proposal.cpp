// fetch_proposal lives apart from the pure parts so that they link without the
// gateway client (the fuzz target and the diff benchmark need only those).
#include "gateway/chat.h"
#include "proposal/proposal.h"

namespace kelvo {

std::expected<ValidatedProposal, AppError> fetch_proposal(const Endpoint& endpoint, std::string_view access_code,
                                                          std::string_view model, std::string_view task,
                                                          const std::vector<ContextFile>& files,
                                                          ExchangeMonitor* monitor) {
  auto answer = post_chat(endpoint, access_code, proposal_request(model, task, files), monitor);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto proposal = validate_proposal(*answer, files);
  if (!proposal) return std::unexpected(AppError(std::move(proposal.error())));
  return std::move(*proposal);
}

}  // namespace kelvo
