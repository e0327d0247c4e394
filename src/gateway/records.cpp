// Decoding the gateway's records member by member, each failure naming the
// member's path; counts are range-checked rather than wrapped.
#include "gateway/records.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "util/json.h"

namespace kelvo {
namespace {

// Each decoder returns either its value or a message naming the member's path, and every caller
// passes the first error up unchanged, so decoding stops at the first fault it meets.
template <typename T>
using Decoded = std::expected<T, std::string>;

// An empty parent gives the bare name, so top-level members read "models", while nested ones read
// "nodes[0].name" (where "nodes[0]", name "name").
std::string member_path(std::string_view where, std::string_view name) {
  std::string path(where);
  if (!path.empty()) path += '.';
  path += name;
  return path;
}

// For example, a node without "name" at index 0 gives: missing member "nodes[0].name".
std::string describe_missing(std::string_view where, std::string_view name) {
  return "missing member \"" + member_path(where, name) + "\"";
}

// For example, where "queue", name "waiting", expected "a boolean" gives: member "queue.waiting"
// must be a boolean.
std::string describe_type(std::string_view where, std::string_view name, std::string_view expected) {
  return "member \"" + member_path(where, name) + "\" must be " + std::string(expected);
}

// Returns null only for an absent member, so callers can still tell absence apart from a member
// that is present with a JSON null.
const Json* find(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Absence and a wrong type give different messages; a present null is refused as not a string, and
// an empty string is accepted.
Decoded<std::string> required_string(const Json& object, std::string_view where, const char* name) {
  const Json* value = find(object, name);
  if (value == nullptr) return std::unexpected(describe_missing(where, name));
  if (!value->is_string()) return std::unexpected(describe_type(where, name, "a string"));
  return value->get<std::string>();
}

// Takes the value already found, so the caller decides whether absence is an error (decode_model)
// or keeps a default (decode_node); a null, a non-array or any one non-string item all refuse the
// whole array with the same message.
Decoded<std::vector<std::string>> string_array(const Json& value, std::string_view where, const char* name) {
  if (!value.is_array()) return std::unexpected(describe_type(where, name, "an array of strings"));
  std::vector<std::string> items;
  items.reserve(value.size());
  for (const Json& item : value) {
    if (!item.is_string()) return std::unexpected(describe_type(where, name, "an array of strings"));
    items.push_back(item.get<std::string>());
  }
  return items;
}

// Only absence defaults to false; a present null or a number such as 1 is refused because it is
// not a boolean.
Decoded<bool> defaulted_bool(const Json& object, std::string_view where, const char* name) {
  const Json* value = find(object, name);
  if (value == nullptr) return false;
  if (!value->is_boolean()) return std::unexpected(describe_type(where, name, "a boolean"));
  return value->get<bool>();
}

// `get<std::uint32_t>` would silently wrap, so the range is checked here:
// only a JSON integer from 0 to 4294967295 (or null) is accepted; negative,
// fractional (any number written with a fraction or exponent) and larger
// numbers are refused, as is every other type.
Decoded<std::optional<std::uint32_t>> optional_count(const Json& object, std::string_view where, const char* name) {
  const Json* value = find(object, name);
  if (value == nullptr || value->is_null()) return std::optional<std::uint32_t>();
  if (value->is_number_integer()) {  // unsigned, or signed for negatives and "-0"
    // Unsigned integers pass up to 4294967295, so 4294967296 is refused; signed integers pass only
    // when zero, so -1 is refused while "-0" is read as 0.
    const bool in_range = value->is_number_unsigned()
                              ? value->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                              : value->get<std::int64_t>() == 0;
    // Reading as uint64 is exact in both accepted cases (at most 4294967295, or a signed zero), so
    // the narrowing cast cannot change the value.
    if (in_range) return std::optional<std::uint32_t>(static_cast<std::uint32_t>(value->get<std::uint64_t>()));
  }
  // Reached by out-of-range integers and by every non-integer type: strings, booleans, arrays,
  // objects and numbers such as 1.0 or 1e2.
  return std::unexpected(describe_type(where, name, "an integer from 0 to 4294967295 or null"));
}

// where is the element's path such as "models[3]"; id is checked before nodes, so an element wrong
// in both reports the id.
Decoded<Model> decode_model(const Json& value, const std::string& where) {
  if (!value.is_object()) return std::unexpected("\"" + where + "\" must be an object");
  Model model;
  auto id = required_string(value, where, "id");
  if (!id) return std::unexpected(id.error());
  model.id = std::move(*id);
  const Json* nodes = find(value, "nodes");
  // Unlike a node's "models", a model's "nodes" is required; absence is reported here because
  // string_array only sees present values.
  if (nodes == nullptr) return std::unexpected(describe_missing(where, "nodes"));
  auto node_ids = string_array(*nodes, where, "nodes");
  if (!node_ids) return std::unexpected(node_ids.error());
  model.nodes = std::move(*node_ids);
  return model;
}

// Members are checked in a fixed order (id, name, online, models, then the three counts) and the
// first failure is the one reported.
Decoded<NodeStatus> decode_node(const Json& value, const std::string& where) {
  if (!value.is_object()) return std::unexpected("\"" + where + "\" must be an object");
  NodeStatus node;
  auto id = required_string(value, where, "id");
  if (!id) return std::unexpected(id.error());
  node.id = std::move(*id);
  auto name = required_string(value, where, "name");
  if (!name) return std::unexpected(name.error());
  node.name = std::move(*name);
  auto online = defaulted_bool(value, where, "online");
  if (!online) return std::unexpected(online.error());
  node.online = *online;
  // An absent "models" leaves the list empty, but a present null reaches string_array and is
  // refused.
  if (const Json* models = find(value, "models")) {
    auto ids = string_array(*models, where, "models");
    if (!ids) return std::unexpected(ids.error());
    node.models = std::move(*ids);
  }
  // Each count that is absent or null leaves its optional empty rather than zero.
  auto running = optional_count(value, where, "running");
  if (!running) return std::unexpected(running.error());
  node.running = *running;
  auto max_concurrent = optional_count(value, where, "maxConcurrent");
  if (!max_concurrent) return std::unexpected(max_concurrent.error());
  node.max_concurrent = *max_concurrent;
  auto available = optional_count(value, where, "available");
  if (!available) return std::unexpected(available.error());
  node.available = *available;
  return node;
}

// The caller has already treated a null queue as absent, which is why the message allows null.
Decoded<QueueStatus> decode_queue(const Json& value) {
  const std::string where = "queue";
  if (!value.is_object()) return std::unexpected("\"queue\" must be an object or null");
  QueueStatus queue;
  auto enabled = defaulted_bool(value, where, "enabled");
  if (!enabled) return std::unexpected(enabled.error());
  queue.enabled = *enabled;
  auto waiting = optional_count(value, where, "waiting");
  if (!waiting) return std::unexpected(waiting.error());
  queue.waiting = *waiting;
  return queue;
}

}  // namespace

// Elements are decoded in array order with their index in the path; one bad element refuses the
// whole list, never a partial one.
std::expected<std::vector<Model>, std::string> decode_models_response(std::string_view body) {
  auto parsed = read_json(body);
  if (!parsed) return std::unexpected(parsed.error());
  // A body such as "[]" or "null" parses but is refused here.
  if (!parsed->is_object()) return std::unexpected("the response is not a JSON object");
  const Json* models = find(*parsed, "models");
  if (models == nullptr) return std::unexpected(describe_missing("", "models"));
  if (!models->is_array()) return std::unexpected(describe_type("", "models", "an array"));
  std::vector<Model> result;
  result.reserve(models->size());
  for (std::size_t i = 0; i < models->size(); ++i) {
    auto model = decode_model((*models)[i], "models[" + std::to_string(i) + "]");
    if (!model) return std::unexpected(model.error());
    result.push_back(std::move(*model));
  }
  return result;
}

// Both top-level members are optional: a body of {} gives no nodes and no queue.
std::expected<GatewayStatus, std::string> decode_gateway_status(std::string_view body) {
  auto parsed = read_json(body);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected("the response is not a JSON object");
  GatewayStatus status;
  if (const Json* nodes = find(*parsed, "nodes")) {
    if (!nodes->is_array()) return std::unexpected(describe_type("", "nodes", "an array"));
    status.nodes.reserve(nodes->size());
    for (std::size_t i = 0; i < nodes->size(); ++i) {
      auto node = decode_node((*nodes)[i], "nodes[" + std::to_string(i) + "]");
      if (!node) return std::unexpected(node.error());
      status.nodes.push_back(std::move(*node));
    }
  }
  // A null queue is treated as absent, leaving status.queue empty.
  if (const Json* queue = find(*parsed, "queue"); queue != nullptr && !queue->is_null()) {
    auto decoded = decode_queue(*queue);
    if (!decoded) return std::unexpected(decoded.error());
    status.queue = std::move(*decoded);
  }
  return status;
}

}  // namespace kelvo
