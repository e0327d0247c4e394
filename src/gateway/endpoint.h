// Where gateway requests go: the base URL, the CA a test build trusts and a
// test-only time limit. The compiled-in endpoint comes from build settings;
// nothing at run time changes it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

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

}  // namespace kelvo
