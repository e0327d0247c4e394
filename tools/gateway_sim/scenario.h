// The simulator's scenario: what the gateway serves and how each request is
// answered. Read from a JSON file (or POST /__control/scenario); the format is
// described at the top of main.cpp and in tests/support/gateway_sim.h.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace kelvo::sim {

// How one request is answered. Every member is optional; without a body
// member the endpoint's normal answer is sent.
struct Behaviour {
  int delay_ms = 0;                 // wait before the response headers
  std::optional<int> status;        // status line (overrides the normal answer's)
  std::optional<std::string> body;  // exact body bytes ("body", "body_hex", "json", "events" or "answer")
  std::optional<std::size_t> pad_to;       // filler comment lines up to exactly this many bytes
  std::optional<std::string> content_type;
  std::optional<std::size_t> cut_after;  // body bytes sent before the cut
  bool cut_stalls = false;               // "cut":"stall" (else "drop": close the connection)
  int stall_ms = 0;
  int event_ms = 0;                      // > 0: the body goes out one event (up to a blank line) at a time, this far apart
  bool check_auth = true;
};

enum class EndpointKind { models, status, chat };

struct Scenario {
  std::string access_code = "demo-code";
  Json models;  // the array served as {"models": …}
  Json status;  // served verbatim
  std::deque<Behaviour> models_behaviours;
  std::deque<Behaviour> status_behaviours;
  std::deque<Behaviour> chat_behaviours;

  std::deque<Behaviour>& behaviours(EndpointKind kind);
};

// The built-in scenario: two demo models on two nodes, access code "demo-code".
Scenario default_scenario();

// Reads a scenario; members it does not give keep the built-in values.
std::expected<Scenario, std::string> parse_scenario(std::string_view text);

// The body of an event stream that streams `answer` in small deltas, then done.
std::string answer_stream(std::string_view answer);

}  // namespace kelvo::sim
