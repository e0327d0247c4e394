// Gateway client: the only code that uses the network. One HTTPS request per
// call (a fresh libcurl handle each time), bearer access code, and the
// classification of every failed request into an AppError with a failure
// code. Blocking calls that share no state: any thread, any number at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "util/json.h"

namespace kelvo {

// Where and how requests go. Deliverables always use `built_in_endpoint()`.
struct Endpoint {
  std::string base_url;  // scheme, host and port, no trailing slash
  // PEM of a CA to trust instead of the system roots. Set only by test code
  // and by test builds (KELVO_TEST_CA_FILE); never from user input.
  std::string test_ca_pem;
  // Replaces the operation's own total time limit (15 s, or 1810 s for chat). Tests only.
  std::optional<std::chrono::milliseconds> time_limit;
};

// The compiled-in gateway base URL (KELVO_GATEWAY_URL), with the test CA of a test build.
Endpoint built_in_endpoint();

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

// `network_unreachable` with "{context}: {client_error}".
AppError unreachable(std::string_view context, std::string_view client_error);

// Classifies a refusal (status outside 200..299) by status and reported code.
AppError failure_error(std::uint16_t status, std::string_view body);

// The message of one of the thirteen gateway codes, or nothing.
std::optional<std::string> code_message(std::string_view code);

}  // namespace kelvo
