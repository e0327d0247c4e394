#include "gateway/gateway.h"

#include <array>
#include <fstream>
#include <iterator>
#include <utility>

#include "gateway/http.h"
#include "gateway/records.h"
#include "util/utf8.h"

#ifndef KELVO_GATEWAY_URL_SETTING
#error "KELVO_GATEWAY_URL_SETTING must be defined by the build"
#endif
#ifndef KELVO_TEST_CA_FILE_SETTING
#error "KELVO_TEST_CA_FILE_SETTING must be defined by the build"
#endif

namespace kelvo {
namespace {

using namespace std::chrono_literals;

constexpr auto kReadTimeLimit = 15s;
// Bodies of models, status and refusals are read up to this many bytes, like
// the chat body: a gateway cannot grow the program's memory without bound
// within the time limit. A longer refusal body counts as unreadable.
constexpr std::size_t kRecordBodyLimit = 1'000'000;

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kCodeMessages{{
    {"unauthorized", "アクセスコードが拒否されました。入力し直してください"},
    {"invalid_request", "送信内容をゲートウェイが受け付けませんでした"},
    {"forbidden_origin", "このアプリからの操作をゲートウェイが許可していません"},
    {"not_found", "ゲートウェイにその機能はありません"},
    {"unknown_host", "ゲートウェイが接続元を認識できませんでした"},
    {"model_unavailable", "選んだモデルは、いまどのノードにもありません"},
    {"node_busy", "ノードが満杯です。待ち行列はないので、少し待ってから送り直してください"},
    {"upstream_failed", "モデル側で異常が起きました"},
    {"upstream_malformed", "モデルの応答が壊れていました"},
    {"upstream_truncated", "モデルの応答が途中で終わりました"},
    {"upstream_unreachable", "モデルに接続できませんでした"},
    {"upstream_timeout", "モデルが時間内に応答しませんでした"},
    {"internal_error", "ゲートウェイで異常が起きました"},
}};

// The code a status stands for, and whether a reported code may replace it.
std::optional<std::string_view> status_code(std::uint16_t status) {
  switch (status) {
    case 400: return "invalid_request";
    case 401: return "unauthorized";
    case 403: return "forbidden_origin";
    case 404: return "not_found";
    case 421: return "unknown_host";
    case 422: return "model_unavailable";
    case 429: return "node_busy";
    case 500: return "internal_error";
    case 502: return "upstream_failed";
    case 504: return "upstream_timeout";
    default: return std::nullopt;
  }
}

bool accepted_in_place(std::uint16_t status, std::string_view reported) {
  return status == 502 && (reported == "upstream_failed" || reported == "upstream_malformed" ||
                           reported == "upstream_truncated" || reported == "upstream_unreachable");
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

template <typename T>
std::expected<T, AppError> fetch_record(const Endpoint& endpoint, std::string_view access_code, std::string_view path,
                                        std::string_view read_failure,
                                        std::expected<T, std::string> (*decode)(std::string_view)) {
  const http::Outcome outcome =
      http::perform(endpoint, {.path = path,
                               .access_code = access_code,
                               .json_body = std::nullopt,
                               .time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(kReadTimeLimit),
                               .body_limit = kRecordBodyLimit});
  if (auto failure = http::exchange_failure(outcome, "ゲートウェイに接続できません")) return std::unexpected(std::move(*failure));
  if (!outcome.body_complete) return std::unexpected(AppError(std::string(read_failure) + outcome.error));
  auto decoded = decode(outcome.body);
  if (!decoded) return std::unexpected(AppError(std::string(read_failure) + decoded.error()));
  return std::move(*decoded);
}

OrderedJson optional_number(const std::optional<std::uint32_t>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

std::optional<AppError> http::exchange_failure(const http::Outcome& outcome, std::string_view unreachable_context) {
  switch (outcome.kind) {
    case http::Outcome::Kind::setup_failed:
      return AppError("接続を準備できません: " + outcome.error);
    case http::Outcome::Kind::unreachable:
      return unreachable(unreachable_context, outcome.error);
    case http::Outcome::Kind::response:
      break;
  }
  if (outcome.success()) return std::nullopt;
  return failure_error(outcome.status, outcome.body_complete ? outcome.body : std::string_view());
}

Endpoint built_in_endpoint() {
  Endpoint endpoint;
  endpoint.base_url = KELVO_GATEWAY_URL_SETTING;
  // A test build trusts the simulator's CA. The file is read now, not at build
  // time, because the simulator creates it after the build.
  constexpr std::string_view test_ca_file = KELVO_TEST_CA_FILE_SETTING;
  if constexpr (!test_ca_file.empty()) {
    std::ifstream in{std::string(test_ca_file), std::ios::binary};
    endpoint.test_ca_pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return endpoint;
}

OrderedJson to_json(const Model& model) {
  OrderedJson j = OrderedJson::object();
  j["id"] = model.id;
  j["nodes"] = model.nodes;
  return j;
}

OrderedJson to_json(const NodeStatus& node) {
  OrderedJson j = OrderedJson::object();
  j["id"] = node.id;
  j["name"] = node.name;
  j["online"] = node.online;
  j["models"] = node.models;
  j["running"] = optional_number(node.running);
  j["maxConcurrent"] = optional_number(node.max_concurrent);
  j["available"] = optional_number(node.available);
  return j;
}

OrderedJson to_json(const QueueStatus& queue) {
  OrderedJson j = OrderedJson::object();
  j["enabled"] = queue.enabled;
  j["waiting"] = optional_number(queue.waiting);
  return j;
}

std::expected<std::vector<Model>, AppError> fetch_models(const Endpoint& endpoint, std::string_view access_code) {
  return fetch_record<std::vector<Model>>(endpoint, access_code, "/v1/models", "モデル一覧を読めません: ",
                                          &decode_models_response);
}

std::expected<GatewayStatus, AppError> fetch_status(const Endpoint& endpoint, std::string_view access_code) {
  return fetch_record<GatewayStatus>(endpoint, access_code, "/v1/status", "ノードの状態を読めません: ",
                                     &decode_gateway_status);
}

AppError unreachable(std::string_view context, std::string_view client_error) {
  std::string message(context);
  message += ": ";
  message += client_error;
  return AppError::coded("network_unreachable", std::move(message));
}

AppError failure_error(std::uint16_t status, std::string_view body) {
  const std::optional<std::string> reported = reported_code(body);
  std::optional<std::string> code;
  if (const auto own = status_code(status)) {
    code = reported && accepted_in_place(status, *reported) ? *reported : std::string(*own);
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

std::optional<std::string> code_message(std::string_view code) {
  for (const auto& [known, message] : kCodeMessages) {
    if (known == code) return std::string(message);
  }
  return std::nullopt;
}

}  // namespace kelvo
