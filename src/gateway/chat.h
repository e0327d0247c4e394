// The chat exchange: one POST to {base}/v1/chat, the whole streamed answer
// collected, checked and assembled. Blocking; no shared state except the
// optional monitor, through which other threads watch and abort the exchange.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "gateway/exchange_monitor.h"
#include "gateway/gateway.h"
#include "util/json.h"

namespace kelvo {

// The body of a plain question: {"messages":[{"content":…,"role":"user"}],
// "model":…} with the question trimmed; refused when the trimmed question is
// not 1–4000 characters or the model is blank.
std::expected<Json, AppError> question_body(std::string_view question, std::string_view model);

// Called on the exchange's thread with each piece of answer text (a delta
// event's text) as soon as its event line is complete, in order.
using AnswerPieces = std::function<void(std::string_view text)>;

// Sends `body` (written by the one JSON writer, members sorted) and returns the
// model's complete answer, or the first failure. With a `monitor`, the figures
// grow while the body arrives, and an abort (before or during the exchange)
// fails it with `client_aborted`. With `on_piece`, the answer's pieces are
// handed over while they arrive; the returned answer is what counts (a last
// event line without its line feed is only in the answer, and a failure may
// follow pieces already handed over).
std::expected<std::string, AppError> post_chat(const Endpoint& endpoint, std::string_view access_code,
                                               const Json& body, ExchangeMonitor* monitor = nullptr,
                                               AnswerPieces on_piece = nullptr);

// The monitor's live answer figure. Called with the body received so far
// after each piece (the same body, grown), the callable adds to
// `monitor.answer_chars` the characters of the delta text of every event line
// completed since its last call, and hands that text to the monitor (which
// keeps it only for a question) up to the answer limit. However the body is
// cut into pieces, each byte is looked at a bounded number of times.
std::function<void(std::string_view body)> live_answer_count(ExchangeMonitor& monitor);

// The failure of an exchange that its monitor aborted.
AppError aborted_by_client();

// Assembles the answer from a complete event-stream body.
std::expected<std::string, AppError> parse_chat_events(std::string_view body);

}  // namespace kelvo
