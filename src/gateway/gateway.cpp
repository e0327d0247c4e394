// The models and status requests: each body read within a size limit, decoded
// as a record, and written back as JSON for the page.
#include "gateway/gateway.h"

#include <utility>

#include "gateway/http.h"
#include "gateway/records.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

constexpr auto kReadTimeLimit = 15s;
// Bodies of models, status and refusals are read up to this many bytes, like
// the chat body: a gateway cannot grow the program's memory without bound
// within the time limit. A longer refusal body counts as unreadable.
constexpr std::size_t kRecordBodyLimit = 1'000'000;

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

}  // namespace kelvo
