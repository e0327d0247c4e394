// The failure codes: the one table of every code a failed command can carry,
// with the HTTP status the gateway refuses with, the message shown, and what
// the page does with the code. The classification of refusals (`failure_error`),
// `code_message`, the chat reader and the page's mapping (generated from this
// table into ui/src/generated/failure-codes.ts) all read it.
// Pure; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace kelvo {

// What the page does when a command fails with the code.
enum class PageUse : std::uint8_t {
  status,           // the code decides the status chip by itself (`page_status` names the chip's entry)
  operation_error,  // the status area shows the code's message as an operation error
  cancel,           // the user stopped the operation: nothing beyond the notice
};

struct FailureCode {
  std::string_view code;
  // The status the gateway refuses with for this code; 0 for a code the client sets itself.
  std::uint16_t http_status;
  // The code its status stands for when the body reports no code of that status.
  bool stands_for_status;
  // The message of a gateway code; empty for a code the client sets with a message of its own.
  std::string_view message;
  PageUse page;
  std::string_view page_status;  // the page's status key when `page` is `status`, else empty
};

// Every code, gateway codes first, in the order the page lists them.
std::span<const FailureCode> failure_codes();

// The row of `code` (exact, case-sensitive), or nothing.
const FailureCode* find_failure_code(std::string_view code);

// The message of a code the gateway can report, or nothing for any other text.
std::optional<std::string> code_message(std::string_view code);

// `network_unreachable` with "{context}: {client_error}".
AppError unreachable(std::string_view context, std::string_view client_error);

// Classifies a refusal (status outside 200..299) by status and reported code.
AppError failure_error(std::uint16_t status, std::string_view body);

}  // namespace kelvo
