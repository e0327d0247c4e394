// The one HTTP wrapper of the gateway client, on libcurl: one easy handle per
// request, HTTPS only, HTTP/1.1, a total time limit, the bearer access code,
// TLS verification always on, and an optional monitor that watches and can
// abort the request from another thread. It reports what happened at the transport level,
// and `exchange_failure` classifies what failed (failure_codes.h); gateway.cpp and chat.cpp
// turn the rest into records.
// Blocking; no shared state except libcurl's one-time global initialisation.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "gateway/endpoint.h"
#include "gateway/exchange_monitor.h"

namespace kelvo::http {

struct Request {
  std::string_view path;  // appended to the endpoint's base URL
  std::string_view access_code;
  std::optional<std::string_view> json_body;  // POST with this body when set, GET otherwise
  std::chrono::milliseconds time_limit;       // unless the endpoint overrides it
  std::size_t body_limit;                     // bytes; a longer body is abandoned (SIZE_MAX: none)
  // Keeps the figures of this request and may abort it from another thread (optional).
  ExchangeMonitor* monitor = nullptr;
  // Called on the performing thread after each piece of the body is kept,
  // with the whole body so far (optional).
  std::function<void(std::string_view body)> on_body = {};
};

struct Outcome {
  enum class Kind {
    setup_failed,  // the client could not be created or configured
    unreachable,   // not sent, or no final response header in time
    response,      // a final response header arrived
  };
  Kind kind = Kind::setup_failed;
  std::string error;            // the client's error text (setup_failed, unreachable, or body failure)
  std::uint16_t status = 0;     // response only
  std::string body;             // response only: what was read (complete when body_complete)
  bool body_complete = false;   // response only: the whole body arrived
  bool body_too_large = false;  // response only: the body passed body_limit
  bool aborted = false;         // the request's monitor aborted it (any kind; the body is then incomplete)

  bool success() const { return status >= 200 && status <= 299; }
};

Outcome perform(const Endpoint& endpoint, const Request& request);

// The failures every gateway exchange shares: the client could not be set up,
// no response came (`unreachable` with `unreachable_context`), or the gateway
// refused the request (`failure_error`). Nothing for a 2xx response.
std::optional<AppError> exchange_failure(const Outcome& outcome, std::string_view unreachable_context);

}  // namespace kelvo::http
