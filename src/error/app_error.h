// AppError: the one failure value that reaches the user. An optional
// lower-snake-case code (set only by the gateway client) and a Japanese
// message shown verbatim. Immutable value; moves freely between threads.
#pragma once

#include <optional>
#include <string>

#include "util/json.h"

namespace kelvo {

class AppError {
 public:
  // A failure without code, from a plain message.
  explicit AppError(std::string message) : message_(std::move(message)) {}

  // A failure classified by the gateway client.
  static AppError coded(std::string code, std::string message) {
    AppError e(std::move(message));
    e.code_ = std::move(code);
    return e;
  }

  const std::optional<std::string>& code() const { return code_; }
  const std::string& message() const { return message_; }

  // Text form: the message alone, never the code.
  const std::string& text() const { return message_; }

  // JSON form: {"code":string|null,"message":string}, members in that order.
  OrderedJson to_json() const;

  // The rejection value handed to the interface: the JSON form written out,
  // or, should writing fail, a JSON string holding the writer's error text.
  std::string to_json_text() const;

  bool operator==(const AppError&) const = default;

 private:
  std::optional<std::string> code_;
  std::string message_;
};

}  // namespace kelvo
