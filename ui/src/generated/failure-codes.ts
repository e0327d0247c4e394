// Generated from the failure-code table in src/gateway/failure_codes.cpp by
// kelvo-failure-codes-ts (tools/failure_codes_ts). Do not edit: change the table and run
// `cmake --build --preset dev --target update_failure_codes_ts`; a test fails while the two differ.

export const FAILURE_CODES = [
  { code: "unauthorized", page: "status", status: "auth_required" },
  { code: "invalid_request", page: "operation_error", message: "送信内容をゲートウェイが受け付けませんでした" },
  { code: "forbidden_origin", page: "operation_error", message: "このアプリからの操作をゲートウェイが許可していません" },
  { code: "not_found", page: "operation_error", message: "ゲートウェイにその機能はありません" },
  { code: "unknown_host", page: "operation_error", message: "ゲートウェイが接続元を認識できませんでした" },
  { code: "model_unavailable", page: "status", status: "model_missing" },
  { code: "node_busy", page: "status", status: "capacity_full" },
  { code: "upstream_failed", page: "status", status: "upstream_error" },
  { code: "upstream_malformed", page: "status", status: "upstream_error" },
  { code: "upstream_truncated", page: "status", status: "upstream_error" },
  { code: "upstream_unreachable", page: "status", status: "upstream_error" },
  { code: "upstream_timeout", page: "status", status: "upstream_error" },
  { code: "internal_error", page: "operation_error", message: "ゲートウェイで異常が起きました" },
  { code: "network_unreachable", page: "status", status: "disconnected" },
  { code: "client_aborted", page: "cancel" },
] as const;
