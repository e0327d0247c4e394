// The command results as JSON for the page: members in declared order, every
// member written, absent values as null.
#include "app/views.h"

namespace kelvo {
namespace {

// Calls the to_json overload for each element's type; an empty vector yields [] rather than null.
template <typename T>
OrderedJson array_of(const std::vector<T>& items) {
  OrderedJson array = OrderedJson::array();
  for (const auto& item : items) array.push_back(to_json(item));
  return array;
}

}  // namespace

OrderedJson to_json(const ConnectionView& view) {
  // OrderedJson keeps insertion order, so the order of these assignments is the order of the
  // members on the page; the same holds for every view below.
  OrderedJson j = OrderedJson::object();
  j["session"] = view.session;
  j["models"] = array_of(view.models);
  return j;
}

OrderedJson to_json(const StatusView& view) {
  OrderedJson j = OrderedJson::object();
  j["session"] = view.session;
  // An absent queue is written as null, so the key is always present.
  j["queue"] = view.queue ? to_json(*view.queue) : OrderedJson(nullptr);
  j["nodes"] = array_of(view.nodes);
  return j;
}

OrderedJson to_json(const AnswerView& view) {
  OrderedJson j = OrderedJson::object();
  j["session"] = view.session;
  j["text"] = view.text;
  return j;
}

OrderedJson to_json(const PreviewView& view) {
  OrderedJson j = OrderedJson::object();
  j["id"] = view.id;
  j["files"] = array_of(view.files);
  return j;
}

OrderedJson to_json(const ProposalView& view) {
  OrderedJson j = OrderedJson::object();
  j["id"] = view.id;
  j["summary"] = view.summary;
  j["diff"] = view.diff;
  return j;
}

OrderedJson to_json(const RevisionPreviewView& view) {
  OrderedJson proposed = OrderedJson::array();
  // Each proposed edit is written through ContextFile, so proposed entries have the same path and
  // content shape as files.
  for (const ModelEdit& edit : view.proposed) proposed.push_back(to_json(ContextFile{edit.path, edit.content}));
  OrderedJson j = OrderedJson::object();
  j["id"] = view.id;
  j["round"] = view.round;
  j["task"] = view.task;
  j["files"] = array_of(view.files);
  j["proposed"] = std::move(proposed);
  j["feedback"] = view.feedback;
  return j;
}

OrderedJson to_json(const ProgressView& view) {
  OrderedJson j = OrderedJson::object();
  j["active"] = view.active;
  j["receivedBytes"] = view.received_bytes;
  j["answerChars"] = view.answer_chars;
  j["elapsedMs"] = view.elapsed_ms;
  return j;
}

OrderedJson to_json(const ChatTextView& view) {
  OrderedJson j = OrderedJson::object();
  j["text"] = view.text;
  j["next"] = view.next;
  return j;
}

OrderedJson to_json(const WorktreeItemView& view) {
  const KelvoWorktree& worktree = view.worktree;
  OrderedJson j = OrderedJson::object();
  j["path"] = worktree.path;
  // The wire codes are fixed strings, separate from the display text below.
  switch (worktree.state) {
    case WorktreeState::unchanged: j["state"] = "unchanged"; break;
    case WorktreeState::changed: j["state"] = "changed"; break;
    case WorktreeState::missing: j["state"] = "missing"; break;
  }
  j["stateText"] = state_text(worktree.state);
  // Cast to a signed 64-bit number for JSON; an absent value becomes null.
  j["written"] = worktree.written ? OrderedJson(static_cast<std::int64_t>(*worktree.written)) : OrderedJson(nullptr);
  j["base"] = worktree.base;
  j["baseShort"] = worktree.base_short;
  j["files"] = worktree.files;
  j["sizeBytes"] = worktree.size_bytes;
  j["changes"] = worktree.changes;
  j["moreChanges"] = worktree.more_changes;
  // Computed by default_branch_name from the worktree.
  j["defaultBranch"] = default_branch_name(worktree);
  return j;
}

OrderedJson to_json(const WorktreeListView& view) {
  OrderedJson j = OrderedJson::object();
  j["root"] = view.root;
  // Kept in the order given, so the listing order reaches the page unchanged.
  j["worktrees"] = array_of(view.worktrees);
  return j;
}

}  // namespace kelvo
