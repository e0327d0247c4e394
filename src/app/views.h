// The results of the desktop commands as the page receives them. Each view is
// written with its members in declared order, every member present and absent
// values as null. Plain values; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gateway/gateway.h"
#include "proposal/proposal.h"
#include "repo/context.h"
#include "util/json.h"
#include "workflow/worktree_list.h"

namespace kelvo {

// Result of connect_gateway: {"session":n,"models":[…]}.
struct ConnectionView {
  std::uint64_t session = 0;
  std::vector<Model> models;
};

// Result of gateway_status: {"session":n,"queue":{…}|null,"nodes":[…]}.
struct StatusView {
  std::uint64_t session = 0;
  std::optional<QueueStatus> queue;
  std::vector<NodeStatus> nodes;
};

// Result of ask_question: {"session":n,"text":…}.
struct AnswerView {
  std::uint64_t session = 0;
  std::string text;
};

// Result of preview_context: {"id":…,"files":[{"path":…,"content":…},…]}.
struct PreviewView {
  std::string id;
  std::vector<ContextFile> files;
};

// Result of generate_proposal: {"id":…,"summary":…,"diff":…}.
struct ProposalView {
  std::string id;
  std::string summary;
  std::string diff;
};

// Result of preview_revision: {"id":…,"round":n,"task":…,"files":[{"path":…,"content":…},…],
// "proposed":[{"path":…,"content":…},…],"feedback":…}: the revision's preview id, the number of
// the revision it would make (from 1), and exactly what it sends besides the instruction.
struct RevisionPreviewView {
  std::string id;
  int round = 0;
  std::string task;
  std::vector<ContextFile> files;
  std::vector<ModelEdit> proposed;
  std::string feedback;
};

// Result of chat_progress: {"active":b,"receivedBytes":n,"answerChars":n,"elapsedMs":n};
// false and zeros when no question or proposal of the connection runs.
struct ProgressView {
  bool active = false;
  std::uint64_t received_bytes = 0;
  std::uint64_t answer_chars = 0;
  std::uint64_t elapsed_ms = 0;
};

// Result of chat_text: {"text":…,"next":n}, the running question's answer
// text from the asked offset on and the offset to ask next (UTF-8 bytes);
// "" and 0 when no question runs, and always "" for a proposal.
struct ChatTextView {
  std::string text;
  std::uint64_t next = 0;
};

// One Kelvo worktree of list_worktrees: {"path":…,"state":"unchanged"|"changed"|"missing",
// "stateText":…,"written":seconds since 1970|null,"base":…,"baseShort":…,"files":[…],
// "sizeBytes":n,"changes":[…],"moreChanges":b,"defaultBranch":…}.
struct WorktreeItemView {
  KelvoWorktree worktree;
};

// Result of list_worktrees and remove_worktree: {"root":…,"worktrees":[…]}, oldest first.
struct WorktreeListView {
  std::string root;
  std::vector<WorktreeItemView> worktrees;
};

OrderedJson to_json(const ConnectionView& view);
OrderedJson to_json(const StatusView& view);
OrderedJson to_json(const AnswerView& view);
OrderedJson to_json(const PreviewView& view);
OrderedJson to_json(const ProposalView& view);
OrderedJson to_json(const RevisionPreviewView& view);
OrderedJson to_json(const ProgressView& view);
OrderedJson to_json(const ChatTextView& view);
OrderedJson to_json(const WorktreeItemView& view);
OrderedJson to_json(const WorktreeListView& view);

}  // namespace kelvo
