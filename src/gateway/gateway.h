// Gateway client: the only code that uses the network. The models and status
// records and their requests, one HTTPS request per call (a fresh libcurl
// handle each time) with the bearer access code; every failed request becomes
// an AppError classified by failure_codes.h. Blocking calls that share no
// state: any thread, any number at once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "gateway/endpoint.h"
#include "gateway/failure_codes.h"
#include "util/json.h"

namespace kelvo {

struct Model {
  std::string id;
  std::vector<std::string> nodes;
};

struct NodeStatus {
  std::string id;
  std::string name;
  bool online = false;
  std::vector<std::string> models;
  std::optional<std::uint32_t> running;
  std::optional<std::uint32_t> max_concurrent;
  std::optional<std::uint32_t> available;
};

struct QueueStatus {
  bool enabled = false;
  std::optional<std::uint32_t> waiting;
};

struct GatewayStatus {
  std::vector<NodeStatus> nodes;
  std::optional<QueueStatus> queue;
};

// Compact records in their declared member order, absent numbers as null.
OrderedJson to_json(const Model& model);
OrderedJson to_json(const NodeStatus& node);
OrderedJson to_json(const QueueStatus& queue);

// GET {base}/v1/models.
std::expected<std::vector<Model>, AppError> fetch_models(const Endpoint& endpoint, std::string_view access_code);

// GET {base}/v1/status.
std::expected<GatewayStatus, AppError> fetch_status(const Endpoint& endpoint, std::string_view access_code);

}  // namespace kelvo
