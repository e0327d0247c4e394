// The checks before a proposal or revision request leaves: the connection,
// the running-chat registration, HEAD and a clean tree, the model still
// listed, and the chosen files read afresh and equal to what was shown.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"

namespace kelvo {

struct ReadyToSend {
  SessionCopy current;
  ChatRegistration chat;
  std::vector<ContextFile> files;  // as read just now, equal to the ones shown
};

// `root` and `head` are the repository and commit recorded with the preview,
// `paths` and `shown` the request and the files that the preview showed.
std::expected<ReadyToSend, AppError> ready_to_send(const CommandContext& context, const std::filesystem::path& root,
                                                   std::string_view head, const std::vector<std::string>& paths,
                                                   const std::vector<ContextFile>& shown, std::string_view model);

}  // namespace kelvo
