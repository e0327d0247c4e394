// Decoding of the gateway's JSON records (Model, ModelsResponse, NodeStatus,
// QueueStatus, GatewayStatus) with the gateway contract's rules: required and
// defaulted members, duplicates refused (by read_json), unknown members
// ignored, counts as integers 0..4294967295 or null. Pure; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/gateway.h"

namespace kelvo {

// The "models" list of a ModelsResponse body, or a description of why it cannot be decoded.
std::expected<std::vector<Model>, std::string> decode_models_response(std::string_view body);

// A GatewayStatus body, or a description of why it cannot be decoded.
std::expected<GatewayStatus, std::string> decode_gateway_status(std::string_view body);

}  // namespace kelvo
