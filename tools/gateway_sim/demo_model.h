// The simulator's deterministic demo model: answers a plain question with a
// short text, and a proposal request (the fixed instruction plus the task and
// files as JSON) with a valid proposal that appends one visible line to the
// first selected file, and a revision request (that instruction followed by
// the revision instruction, with the previous contents and the feedback) with
// the previous contents changed as the feedback names: 「A」を「B」に replaces
// A by B, anything else appends one more line quoting it. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "util/json.h"

namespace kelvo::sim {

struct ChatReply {
  int status = 200;
  std::string content_type;
  std::string body;
};

// The normal answer to POST /v1/chat with `request_body`, given the served model list.
ChatReply demo_chat(const Json& models, std::string_view request_body);

// The fixed proposal instruction, which marks a proposal request.
extern const std::string_view kDemoProposalInstruction;
// The instruction that follows it in a revision request.
extern const std::string_view kDemoRevisionInstruction;

}  // namespace kelvo::sim
