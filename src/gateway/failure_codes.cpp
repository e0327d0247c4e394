// The failure-code table, checked for soundness at compile time, and the
// classification of a refusal by its status and the code its body reports.
#include "gateway/failure_codes.h"

#include <algorithm>
#include <array>

#include "util/json.h"
#include "util/utf8.h"

namespace kelvo {
namespace {

using enum PageUse;

// Adding a code is one row here; the page's copy is regenerated from it (see
// tools/failure_codes_ts) and a build test fails until it is.
constexpr std::array kFailureCodes{
    // code, HTTP status, stands for its status, message, what the page does, the page's status key
    FailureCode{"unauthorized", 401, true, "アクセスコードが拒否されました。入力し直してください", status, "auth_required"},
    FailureCode{"invalid_request", 400, true, "送信内容をゲートウェイが受け付けませんでした", operation_error, ""},
    FailureCode{"forbidden_origin", 403, true, "このアプリからの操作をゲートウェイが許可していません", operation_error, ""},
    FailureCode{"not_found", 404, true, "ゲートウェイにその機能はありません", operation_error, ""},
    FailureCode{"unknown_host", 421, true, "ゲートウェイが接続元を認識できませんでした", operation_error, ""},
    FailureCode{"model_unavailable", 422, true, "選んだモデルは、いまどのノードにもありません", status, "model_missing"},
    FailureCode{"node_busy", 429, true, "ノードが満杯です。待ち行列はないので、少し待ってから送り直してください", status,
                "capacity_full"},
    FailureCode{"upstream_failed", 502, true, "モデル側で異常が起きました", status, "upstream_error"},
    FailureCode{"upstream_malformed", 502, false, "モデルの応答が壊れていました", status, "upstream_error"},
    FailureCode{"upstream_truncated", 502, false, "モデルの応答が途中で終わりました", status, "upstream_error"},
    FailureCode{"upstream_unreachable", 502, false, "モデルに接続できませんでした", status, "upstream_error"},
    FailureCode{"upstream_timeout", 504, true, "モデルが時間内に応答しませんでした", status, "upstream_error"},
    FailureCode{"internal_error", 500, true, "ゲートウェイで異常が起きました", operation_error, ""},
    // Set by the client itself, each with a message built where it is set.
    FailureCode{"network_unreachable", 0, false, "", status, "disconnected"},
    FailureCode{"client_aborted", 0, false, "", cancel, ""},
};

constexpr bool is_code_text(std::string_view code) {
  return !code.empty() && std::ranges::all_of(code, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// The rules every row keeps; a row that breaks one stops the build.
consteval bool table_is_sound() {
  for (std::size_t i = 0; i < kFailureCodes.size(); ++i) {
    const FailureCode& row = kFailureCodes[i];
    if (!is_code_text(row.code)) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kFailureCodes[j].code == row.code) return false;
    }
    const bool from_gateway = row.http_status != 0;
    if (from_gateway == row.message.empty()) return false;
    if (!from_gateway && row.stands_for_status) return false;
    if ((row.page == status) == row.page_status.empty()) return false;
    if (row.page == operation_error && row.message.empty()) return false;
    // Every status of the table stands for exactly one code.
    if (from_gateway) {
      const auto own = std::ranges::count_if(kFailureCodes, [&](const FailureCode& other) {
        return other.http_status == row.http_status && other.stands_for_status;
      });
      if (own != 1) return false;
    }
  }
  return true;
}
static_assert(table_is_sound());

// The code a status stands for, if any.
const FailureCode* status_code(std::uint16_t status) {
  const auto it = std::ranges::find_if(kFailureCodes, [&](const FailureCode& row) {
    return row.http_status == status && row.stands_for_status;
  });
  return it == kFailureCodes.end() ? nullptr : &*it;
}

// The body is read as text: bytes that are not UTF-8 become U+FFFD first, so
// a stray byte elsewhere in the body does not hide a well-formed "code".
std::optional<std::string> reported_code(std::string_view body) {
  auto parsed = is_valid_utf8(body) ? read_json(body) : read_json(lossy_utf8(body));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto it = parsed->find("code");
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::span<const FailureCode> failure_codes() { return kFailureCodes; }

const FailureCode* find_failure_code(std::string_view code) {
  const auto it = std::ranges::find(kFailureCodes, code, &FailureCode::code);
  return it == kFailureCodes.end() ? nullptr : &*it;
}

std::optional<std::string> code_message(std::string_view code) {
  const FailureCode* row = find_failure_code(code);
  if (row == nullptr || row->http_status == 0) return std::nullopt;
  return std::string(row->message);
}

AppError unreachable(std::string_view context, std::string_view client_error) {
  std::string message(context);
  message += ": ";
  message += client_error;
  return AppError::coded("network_unreachable", std::move(message));
}

// A status the table knows stands for its own code, unless the body reports
// another code of the same status; any other status takes the reported code.
AppError failure_error(std::uint16_t status, std::string_view body) {
  const std::optional<std::string> reported = reported_code(body);
  std::optional<std::string> code;
  if (const FailureCode* own = status_code(status)) {
    const FailureCode* in_place = reported ? find_failure_code(*reported) : nullptr;
    code = std::string(in_place != nullptr && in_place->http_status == status ? in_place->code : own->code);
  } else {
    code = reported;
  }
  const std::string number = std::to_string(status);
  if (code) {
    if (auto message = code_message(*code)) {
      return AppError::coded(std::move(*code), *message + "（" + number + "）");
    }
  }
  return AppError("ゲートウェイが要求を拒否しました（" + number + "）");
}

}  // namespace kelvo
