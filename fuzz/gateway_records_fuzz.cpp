// Fuzz target: the gateway's JSON records and the refusal classification.
// Whatever decodes must survive a round trip through to_json unchanged, and
// failure_error must always give a message, with a code only from the table.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gateway/gateway.h"
#include "gateway/records.h"

namespace {

// Each input goes to three checks. Bodies that the models or status decoder accepts are rebuilt
// with to_json, written with write_json and decoded again, and the second reading must match the
// first in count and field by field. failure_error must always give a non-empty message, and any
// code it sets must be one that code_message knows. Any mismatch aborts. same compares every
// NodeStatus field that the status round trip must keep.
bool same(const kelvo::NodeStatus& a, const kelvo::NodeStatus& b) {
  return a.id == b.id && a.name == b.name && a.online == b.online && a.models == b.models && a.running == b.running &&
         a.max_concurrent == b.max_concurrent && a.available == b.available;
}

void check_models(std::string_view body) {
  const auto models = kelvo::decode_models_response(body);
  if (!models) return;
  kelvo::OrderedJson list = kelvo::OrderedJson::array();
  for (const auto& model : *models) list.push_back(kelvo::to_json(model));
  // The list is wrapped in a "models" member so the decoder can read it again; only id and nodes
  // are compared afterwards.
  const auto again = kelvo::decode_models_response(kelvo::write_json(kelvo::OrderedJson{{"models", list}}));
  if (!again || again->size() != models->size()) std::abort();
  for (std::size_t i = 0; i < models->size(); ++i) {
    if ((*again)[i].id != (*models)[i].id || (*again)[i].nodes != (*models)[i].nodes) std::abort();
  }
}

void check_status(std::string_view body) {
  const auto status = kelvo::decode_gateway_status(body);
  if (!status) return;
  kelvo::OrderedJson nodes = kelvo::OrderedJson::array();
  for (const auto& node : status->nodes) nodes.push_back(kelvo::to_json(node));
  // An absent queue is written as null, and the second reading must also have no queue.
  kelvo::OrderedJson written{{"nodes", nodes},
                             {"queue", status->queue ? kelvo::to_json(*status->queue) : kelvo::OrderedJson()}};
  const auto again = kelvo::decode_gateway_status(kelvo::write_json(written));
  if (!again || again->nodes.size() != status->nodes.size()) std::abort();
  for (std::size_t i = 0; i < status->nodes.size(); ++i) {
    if (!same(again->nodes[i], status->nodes[i])) std::abort();
  }
  if (again->queue.has_value() != status->queue.has_value()) std::abort();
  if (status->queue && (again->queue->enabled != status->queue->enabled ||
                        again->queue->waiting != status->queue->waiting)) {
    std::abort();
  }
}

void check_refusal(std::string_view input) {
  // Inputs shorter than two bytes have no status, so they are skipped.
  if (input.size() < 2) return;
  // The first two bytes are a big-endian status; for example, 0x01 0xF4 gives 500, and the body
  // starts at the third byte.
  const auto status = static_cast<std::uint16_t>(static_cast<unsigned char>(input[0]) << 8 |
                                                 static_cast<unsigned char>(input[1]));
  const kelvo::AppError error = kelvo::failure_error(status, input.substr(2));
  if (error.message().empty()) std::abort();
  if (error.code() && !kelvo::code_message(*error.code())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every input goes to all three checks, so one corpus drives both decoders and the classifier.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_models(input);
  check_status(input);
  check_refusal(input);
  return 0;
}
