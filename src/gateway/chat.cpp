// The chat exchange's reading: the streamed events of the answer, with a fast
// path for flat string objects that accepts exactly what the general JSON
// reader does, the answer's size limit, and the live answer count and text.
#include "gateway/chat.h"

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>

#include "gateway/http.h"
#include "util/json_string.h"
#include "util/utf8.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBodyLimit = 1'000'000;
constexpr std::size_t kAnswerLimit = 150'000;
constexpr std::size_t kMaxQuestionChars = 4000;
constexpr auto kChatTimeLimit = 1810s;

constexpr std::string_view kEventPrefix = "data:";

// The members of one event that matter. Views point into the body, into the
// parser's scratch buffers or into a parsed Json value, all of which outlive
// the handling of the event.
struct Event {
  bool is_object = false;
  std::optional<std::string_view> type;  // only when a string
  bool has_text = false;                 // "text" present (whatever its type)
  std::optional<std::string_view> text;  // only when a string
  std::optional<std::string_view> code;
  std::optional<std::string_view> message;
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A fast reader for the usual event shape: one flat object whose members are
// all strings, e.g. {"type":"delta","text":"…"}. Whenever the text is anything
// else (numbers, nesting, odd white space, errors) it declines, and the event
// goes to the general reader, read_json, which alone decides validity. So both
// paths accept exactly the same texts and give the same events.
class FastEventReader {
 public:
  // True when the payload was read; false to hand it to read_json.
  bool read(std::string_view payload, Event& event) {
    text_ = payload;
    pos_ = 0;
    key_count_ = 0;
    used_scratch_ = 0;
    skip_space();
    if (!take('{')) return false;
    event.is_object = true;
    skip_space();
    if (!take('}')) {
      while (true) {
        std::string_view key;
        if (!read_string(key, /*allow_escapes=*/false)) return false;
        if (!remember_key(key)) return false;
        skip_space();
        if (!take(':')) return false;
        skip_space();
        std::string_view value;
        if (!read_string(value, /*allow_escapes=*/true)) return false;
        if (key == "type") {
          event.type = value;
        } else if (key == "text") {
          event.has_text = true;
          event.text = value;
        } else if (key == "code") {
          event.code = value;
        } else if (key == "message") {
          event.message = value;
        }
        skip_space();
        if (take('}')) break;
        if (!take(',')) return false;
        skip_space();
      }
    }
    skip_space();
    return pos_ == text_.size();
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && is_json_space(text_[pos_])) ++pos_;
  }

  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool remember_key(std::string_view key) {
    if (key_count_ == keys_.size()) return false;
    for (std::size_t i = 0; i < key_count_; ++i) {
      if (keys_[i] == key) return false;  // a duplicate: read_json refuses it
    }
    keys_[key_count_++] = key;
    return true;
  }

  bool read_string(std::string_view& out, bool allow_escapes) {
    if (!take('"')) return false;
    const std::size_t start = pos_;
    bool non_ascii = false;
    while (pos_ < text_.size()) {
      const auto byte = static_cast<unsigned char>(text_[pos_]);
      if (byte == '"') {
        out = text_.substr(start, pos_ - start);
        ++pos_;
        return !non_ascii || is_valid_utf8(out);
      }
      if (byte == '\\') {
        if (!allow_escapes) return false;
        return read_escaped_string(start, out);
      }
      if (byte < 0x20) return false;
      if (byte >= 0x80) non_ascii = true;
      ++pos_;
    }
    return false;
  }

  // The string from `start` holds escapes: decode it into a scratch buffer
  // with the shared decoder, going on from the escape at `pos_`.
  bool read_escaped_string(std::size_t start, std::string_view& out) {
    if (used_scratch_ == scratch_.size()) return false;
    std::string& decoded = scratch_[used_scratch_++];
    decoded.clear();
    if (!decode_json_string(text_, start, pos_, decoded)) return false;
    out = decoded;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::array<std::string_view, 8> keys_;
  std::size_t key_count_ = 0;
  std::array<std::string, 4> scratch_;
  std::size_t used_scratch_ = 0;
};

std::optional<std::string_view> string_member(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

// The general reader: exactly one JSON value, white space around it allowed.
bool read_general(std::string_view payload, Json& storage, Event& event) {
  auto parsed = read_json(trim(payload));
  if (!parsed) return false;
  storage = std::move(*parsed);
  event = Event{};
  if (!storage.is_object()) return true;
  event.is_object = true;
  event.type = string_member(storage, "type");
  event.has_text = storage.contains("text");
  event.text = string_member(storage, "text");
  event.code = string_member(storage, "code");
  event.message = string_member(storage, "message");
  return true;
}

// The payload of an event line: the rest after "data:", the line's carriage
// return dropped; nothing for other lines.
std::optional<std::string_view> event_payload(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!line.starts_with(kEventPrefix)) return std::nullopt;
  return line.substr(kEventPrefix.size());
}

// Counts the characters of delta text while the body arrives, for the
// monitor's figures, and hands each delta text to the caller's pieces; the
// answer is still assembled and checked from the whole body. Each complete line is read once; an unreadable event is left
// to the final check. The search for a line's end resumes where the last
// piece ended, so an endless line is not searched again with every piece.
class LiveAnswerCount {
 public:
  explicit LiveAnswerCount(ExchangeMonitor* monitor, AnswerPieces on_piece = nullptr)
      : monitor_(monitor), on_piece_(std::move(on_piece)) {}

  void operator()(std::string_view body) {
    while (searched_ < body.size()) {
      const void* found = std::memchr(body.data() + searched_, '\n', body.size() - searched_);
      if (found == nullptr) {
        searched_ = body.size();
        return;
      }
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - body.data());
      const auto payload = event_payload(body.substr(line_start_, end - line_start_));
      line_start_ = searched_ = end + 1;
      Event event;
      if (!payload || !(fast_.read(*payload, event) || read_general(*payload, storage_, event))) continue;
      if (!event.is_object || event.type != "delta" || !event.text) continue;
      if (monitor_ != nullptr) {
        monitor_->add_answer_chars(count_chars(*event.text));
        keep_text(*event.text);
      }
      if (on_piece_) on_piece_(*event.text);
    }
  }

 private:
  // The text so far stops where the answer would pass its limit, as the
  // final check then refuses the whole answer.
  void keep_text(std::string_view text) {
    if (text.size() > kAnswerLimit - kept_bytes_) {
      kept_bytes_ = kAnswerLimit;
      return;
    }
    kept_bytes_ += text.size();
    monitor_->add_answer_text(text);
  }

  ExchangeMonitor* monitor_;
  AnswerPieces on_piece_;
  std::size_t kept_bytes_ = 0;
  std::size_t line_start_ = 0;  // where the unfinished line begins
  std::size_t searched_ = 0;    // how far it holds no line feed
  FastEventReader fast_;
  Json storage_;
};

AppError error_event(const Event& event) {
  if (event.code) {
    if (auto message = code_message(*event.code)) return AppError::coded(std::string(*event.code), *message);
  }
  if (event.message) return AppError(std::string(*event.message));
  return AppError("モデルでエラーが発生しました");
}

}  // namespace

std::expected<std::string, AppError> parse_chat_events(std::string_view body) {
  std::string answer;
  bool complete = false;
  FastEventReader fast;
  Json storage;
  std::size_t pos = 0;
  while (pos < body.size()) {
    const void* found = std::memchr(body.data() + pos, '\n', body.size() - pos);
    const std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - body.data()) : body.size();
    const auto payload = event_payload(body.substr(pos, end - pos));
    pos = end + 1;
    if (!payload) continue;

    Event event;
    if (!fast.read(*payload, event) && !read_general(*payload, storage, event)) {
      return std::unexpected(AppError("モデルの応答形式を読めません"));
    }
    if (!event.is_object || !event.type) continue;
    const std::string_view type = *event.type;
    if (type == "delta") {
      if (!event.text) return std::unexpected(AppError("モデルの文章が不正です"));
      if (event.text->size() > kAnswerLimit - answer.size()) {
        return std::unexpected(AppError("モデルの変更案が大きすぎます"));
      }
      answer.append(*event.text);
    } else if (type == "done") {
      complete = true;
    } else if (type == "error") {
      return std::unexpected(error_event(event));
    }
  }
  if (!complete || answer.empty()) return std::unexpected(AppError("モデルの応答が完了しませんでした"));
  return answer;
}

std::function<void(std::string_view body)> live_answer_count(ExchangeMonitor& monitor) {
  return LiveAnswerCount(&monitor);
}

AppError aborted_by_client() { return AppError::coded("client_aborted", "依頼を取り消しました"); }

std::expected<Json, AppError> question_body(std::string_view question, std::string_view model) {
  const std::string_view trimmed = trim(question);
  if (trimmed.empty() || count_chars(trimmed) > kMaxQuestionChars) {
    return std::unexpected(AppError("質問は1〜4000文字で入力してください"));
  }
  if (is_blank(model)) return std::unexpected(AppError("先にモデルを選んでください"));
  Json message = Json::object();
  message["content"] = std::string(trimmed);
  message["role"] = "user";
  Json body = Json::object();
  body["messages"] = Json::array({std::move(message)});
  body["model"] = std::string(model);
  return body;
}

std::expected<std::string, AppError> post_chat(const Endpoint& endpoint, std::string_view access_code,
                                               const Json& body, ExchangeMonitor* monitor, AnswerPieces on_piece) {
  const std::string request_body = write_json(body);
  const http::Outcome outcome =
      http::perform(endpoint, {.path = "/v1/chat",
                               .access_code = access_code,
                               .json_body = request_body,
                               .time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(kChatTimeLimit),
                               .body_limit = kBodyLimit,
                               .monitor = monitor,
                               .on_body = monitor != nullptr || on_piece
                                              ? LiveAnswerCount(monitor, std::move(on_piece))
                                              : std::function<void(std::string_view)>()});
  if (outcome.aborted) return std::unexpected(aborted_by_client());
  if (auto failure = http::exchange_failure(outcome, "モデルへ依頼できません")) return std::unexpected(std::move(*failure));
  if (outcome.body_too_large) return std::unexpected(AppError("モデルの応答が大きすぎます"));
  if (!outcome.body_complete) return std::unexpected(AppError("モデルの応答が途切れました: " + outcome.error));
  if (!is_valid_utf8(outcome.body)) return std::unexpected(AppError("モデルの応答がUTF-8ではありません"));
  return parse_chat_events(outcome.body);
}

}  // namespace kelvo
