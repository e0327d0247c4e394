// connect_gateway, disconnect_gateway, gateway_status and ask_question, and
// chat_progress, chat_text and cancel_chat for a running question or proposal.
#include <charconv>
#include <system_error>
#include <utility>

#include "app/commands.h"
#include "gateway/chat.h"
#include "util/json.h"
#include "util/utf8.h"

namespace kelvo {

std::expected<ConnectionView, AppError> connect_gateway_inner(const CommandContext& context, WipedText access_code) {
  // The blank check runs before begin_session, so a blank code is refused without touching the
  // current connection. A code that is not blank is sent exactly as typed.
  if (is_blank(access_code.view())) return std::unexpected(AppError("アクセスコードを入力してください"));
  // begin_session is the same step disconnect_gateway takes. The earlier connection therefore ends
  // before the gateway is asked, and a connect that fails afterwards leaves nothing connected.
  auto session = context.state.begin_session();
  if (!session) return std::unexpected(AppError(session.error()));
  // The code is sent and stored exactly as typed, blanks included.
  auto models = fetch_models(context.endpoint, access_code.view());
  if (!models) return std::unexpected(std::move(models.error()));
  // The code moves into AppState only after fetch_models succeeded, and it is stored against the
  // session number begun above.
  auto stored = context.state.store_access_code(*session, std::move(access_code));
  if (!stored) return std::unexpected(AppError(stored.error()));
  return ConnectionView{*session, std::move(*models)};
}

std::expected<void, AppError> disconnect_gateway(AppState& state) {
  auto session = state.begin_session();
  if (!session) return std::unexpected(AppError(session.error()));
  return {};
}

std::expected<StatusView, AppError> gateway_status_inner(const CommandContext& context) {
  auto current = state_step(context.state.current_session());
  if (!current) return std::unexpected(current.error());
  // The gateway is called with no lock held, using the access code that current_session returned
  // for this session.
  auto status = fetch_status(context.endpoint, current->access_code.view());
  if (!status) return std::unexpected(std::move(status.error()));
  // This checks that the session fetched above is still current after the slow call. A status for
  // a connection that was disconnected or replaced meanwhile is refused rather than shown.
  auto still = state_step(context.state.ensure_session(current->session));
  if (!still) return std::unexpected(still.error());
  return StatusView{current->session, std::move(status->queue), std::move(status->nodes)};
}

std::expected<AnswerView, AppError> ask_question_inner(const CommandContext& context, std::string_view question,
                                                       std::string_view model) {
  // Discarding comes first, so even a refused question drops the preview and proposal.
  auto reset = state_step(context.state.reset_proposals());
  if (!reset) return std::unexpected(reset.error());
  auto body = question_body(question, model);
  if (!body) return std::unexpected(std::move(body.error()));
  auto current = state_step(context.state.current_session());
  if (!current) return std::unexpected(current.error());

  // The chat is begun for this session only after the body was built. While post_chat blocks,
  // chat_progress, chat_text and cancel_chat work on this running chat through AppState.
  auto chat = state_step(context.state.begin_chat(current->session));
  if (!chat) return std::unexpected(chat.error());
  chat->monitor()->keep_answer_text();
  auto answer = post_chat(context.endpoint, current->access_code.view(), *body, chat->monitor());
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto still = state_step(context.state.ensure_session(current->session));
  if (!still) return std::unexpected(still.error());
  return AnswerView{current->session, std::move(*answer)};
}

std::expected<ProgressView, AppError> chat_progress(AppState& state) {
  auto figures = state_step(state.chat_progress());
  if (!figures) return std::unexpected(figures.error());
  // An empty optional means no chat is running, and it answers a default ProgressView. A running
  // chat answers with its first field true.
  if (!*figures) return ProgressView{};
  const ExchangeMonitor::Figures& running = **figures;
  return ProgressView{true, running.received_bytes, running.answer_chars,
                      static_cast<std::uint64_t>(running.elapsed.count())};
}

std::expected<ChatTextView, AppError> chat_text(AppState& state, std::string_view from) {
  std::uint64_t offset = 0;
  const char* const end = from.data() + from.size();
  // An empty text or a leading sign is refused before parsing. For example, "12" gives offset 12,
  // "12a" fails because read.ptr stops at 'a', and a number past 2^64-1 fails with
  // result_out_of_range.
  const bool digits = !from.empty() && from.front() != '-' && from.front() != '+';
  const auto read = digits ? std::from_chars(from.data(), end, offset) : std::from_chars_result{};
  if (!digits || read.ec != std::errc{} || read.ptr != end) {
    return std::unexpected(AppError("from には 0 以上の整数を数字で指定してください"));
  }
  auto piece = state_step(state.chat_text(offset));
  if (!piece) return std::unexpected(piece.error());
  // No piece answers an empty ChatTextView. Otherwise the text is returned with `next`, the offset
  // the page sends as its next `from`.
  if (!*piece) return ChatTextView{};
  return ChatTextView{std::move((*piece)->text), (*piece)->next};
}

// A plain failure from AppState comes back as an AppError without code. Success is void, which
// outcome_of writes as null.
std::expected<void, AppError> cancel_chat(AppState& state) { return state_step(state.cancel_chats()); }

}  // namespace kelvo
