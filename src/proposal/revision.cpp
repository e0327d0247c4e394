// The revision request: the first request's instruction and contents, the
// previous proposal's new contents, the feedback, and our instruction to
// answer again with complete contents in the same format.
#include "proposal/revision.h"

#include "util/utf8.h"

namespace kelvo {

// Appended to the proposal instruction with no separator; it asks for complete new contents
// measured against selected_files, not previous_files.
const std::string_view kRevisionInstruction =
    "これは前回の変更案への修正の依頼です。previous_filesは前回の変更案の変更後ファイル、feedbackは利用者からの修正の依頼です。"
    "selected_filesの元の内容に対する変更後ファイルの全文を、修正を反映して同じJSON形式で返してください。"
    "前回の変更を残すファイルも、変更するファイルはすべて全文を含めてください。";

// The limit counts characters with count_chars, not bytes, and both the blank and the overlong
// case return the same text.
std::expected<void, std::string> check_feedback(std::string_view feedback) {
  if (is_blank(feedback) || count_chars(feedback) > kMaxFeedbackChars) {
    return std::unexpected(std::string(kFeedbackLength));
  }
  return {};
}

// Vector equality compares paths and contents in order, so a reordered list, a changed line ending
// or a dropped file all fail.
std::expected<void, std::string> ensure_files_unchanged(const std::vector<ContextFile>& first,
                                                        const std::vector<ContextFile>& reread) {
  if (first != reread) return std::unexpected(std::string("確認後にファイルが変更されました。送信内容を確認し直してください"));
  return {};
}

// Json sorts the members, giving feedback, previous_files, selected_files, task in the written
// user message.
Json revision_request(std::string_view model, const RevisionRequest& request) {
  Json selected = Json::array();
  for (const ContextFile& file : request.files) selected.push_back(Json{{"content", file.content}, {"path", file.path}});
  Json previous = Json::array();
  for (const ModelEdit& edit : request.previous) previous.push_back(Json{{"content", edit.content}, {"path", edit.path}});
  const Json user{{"feedback", std::string(request.feedback)},
                  {"previous_files", std::move(previous)},
                  {"selected_files", std::move(selected)},
                  {"task", std::string(request.task)}};
  Json messages = Json::array();
  // The two instructions are joined directly, so the proposal instruction stays an unchanged
  // prefix of this system message.
  messages.push_back(
      Json{{"role", "system"}, {"content", std::string(kProposalInstruction) + std::string(kRevisionInstruction)}});
  messages.push_back(Json{{"role", "user"}, {"content", write_json(user)}});
  return Json{{"messages", std::move(messages)}, {"model", std::string(model)}};
}

}  // namespace kelvo
