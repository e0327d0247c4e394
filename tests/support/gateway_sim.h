// Test support: runs the gateway simulator `kelvo-gateway-sim` (tools/) as a
// child process for one test, on 127.0.0.1 over TLS, and stops it when the
// object dies. Throws std::runtime_error when the simulator cannot be started
// or a control request fails. Not thread-safe; one owner (the test) at a time.
//
// Scenario (the JSON text given in GatewaySimOptions::scenario or to
// set_scenario; every member optional, the built-in default otherwise):
//   {"access_code": "demo-code",
//    "models": [{"id": "kelvo-demo", "nodes": ["node-a", "node-b"]},
//               {"id": "kelvo-demo-small", "nodes": ["node-b"]}],
//    "status": {…a GatewayStatus body, served verbatim…},
//    "behaviours": {"models": [B, …], "status": [B, …], "chat": [B, …]}}
//
// Every request to /v1/models, /v1/status or /v1/chat takes and removes the
// first behaviour B of its endpoint's list; with the list empty it gets the
// normal answer: the model list, the status, or the demo model's event stream
// (questions get a short text; proposal requests get a valid proposal that
// appends one line to the first selected file). The access code is checked
// first (401 {"code":"unauthorized"}); a chat for an unlisted model gets 422
// {"code":"model_unavailable"}, a malformed chat body 400 {"code":"invalid_request"}.
//
// B's members, all optional:
//   "delay_ms": N       wait N ms before the response headers (a stall)
//   "status": N         the status line (also overrides a normal answer's)
//   one body of:
//     "body": "text"     the exact body
//     "body_hex": "c3.." the exact body bytes (e.g. invalid UTF-8)
//     "json": value      the value written compactly
//     "events": ["data: {…}", …]  lines, each followed by "\n"
//     "answer": "text"   the text streamed as delta events, then done
//   "pad_to": N         append ignored comment lines (":xxx…") up to exactly N body bytes
//   "content_type": "…"
//   "cut_after": N      send N body bytes (the full length announced), then
//   "cut": "drop"       close the connection (default), or "stall": wait
//   "stall_ms": N       N ms, then send the rest
//   "event_ms": N       send the body one event (up to a blank line) at a
//                       time, N ms apart: a slow stream
//   "check_auth": false accept any access code
// Without a body member the normal answer is sent. Examples:
//   node_busy:        {"behaviours":{"chat":[{"status":429,"json":{"code":"node_busy"}}]}}
//   slow answer:      {"behaviours":{"chat":[{"delay_ms":3000}]}}
//   slow stream:      {"behaviours":{"chat":[{"answer":"…","event_ms":200}]}}
//   stall mid-stream: {"behaviours":{"chat":[{"answer":"…","cut_after":100,"cut":"stall","stall_ms":60000}]}}
//   list that changes: {"behaviours":{"models":[{"json":{"models":[]}},
//                                               {"json":{"models":[{"id":"m","nodes":[]}]}}]}}
// or call set_scenario() between requests.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/gateway.h"

namespace kelvo::testing {

struct GatewaySimOptions {
  std::string scenario = {};             // scenario JSON; empty: the built-in default
  int port = 0;                          // 0: a free port chosen by the system (see port())
  std::filesystem::path state_dir = {};  // CA folder; empty: the folder of the build's KELVO_TEST_CA_FILE
};

// One request that reached a /v1 endpoint, as the simulator saw it.
struct RecordedRequest {
  std::string method;         // "GET" or "POST"
  std::string path;           // "/v1/models", "/v1/status", "/v1/chat"
  std::string authorization;  // the Authorization header as sent ("" when none)
  std::string body;           // the request body (invalid UTF-8 replaced by U+FFFD)
};

class GatewaySim {
 public:
  static constexpr std::string_view kAccessCode = "demo-code";  // of the built-in scenario
  static constexpr std::string_view kDemoModel = "kelvo-demo";  // listed first, on node-a and node-b

  // Starts the simulator and returns once it accepts connections.
  explicit GatewaySim(GatewaySimOptions options = {});
  // Stops the simulator (SIGTERM) and waits for it.
  ~GatewaySim();
  GatewaySim(const GatewaySim&) = delete;
  GatewaySim& operator=(const GatewaySim&) = delete;

  int port() const { return port_; }
  std::string base_url() const;                // "https://127.0.0.1:PORT"
  const std::string& ca_pem() const { return ca_pem_; }  // the CA that signed the server's certificate
  Endpoint endpoint() const;                   // base_url() and ca_pem(), no time limit override

  // Replaces the whole scenario (and its behaviour lists). Throws when it is invalid.
  void set_scenario(std::string_view scenario_json);
  // Every /v1 request so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const { return requests().size(); }
  void clear_requests();
  // How many paced or cut bodies lost their client before their end.
  std::size_t abandoned_streams() const;

 private:
  pid_t pid_ = -1;
  int lifeline_ = -1;  // the simulator's standard input; it exits when this closes
  int port_ = 0;
  std::string ca_pem_;
};

// The port of the build's built-in gateway URL (KELVO_GATEWAY_URL): tests that
// run the built programs start the simulator on it, with RESOURCE_LOCK gateway_port.
int built_in_gateway_port();

// The folder of the build's KELVO_TEST_CA_FILE, where the simulator keeps its CA.
std::filesystem::path test_ca_dir();

}  // namespace kelvo::testing
