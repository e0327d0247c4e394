// Tests of the gateway client's pure parts: failures classified by status and
// reported code, the failure-code table, records as JSON, and the endpoint.
#include <gtest/gtest.h>

#include <vector>

#include "gateway/chat.h"
#include "gateway/gateway.h"

namespace kelvo {
namespace {

// One refusal and what failure_error must make of it: the expected code (nullopt when the error
// carries none) and the full message with the status in full-width brackets.
struct FailureCase {
  std::uint16_t status;
  std::string body;
  std::optional<std::string> code;
  std::string message;
};

class FailureError : public ::testing::TestWithParam<FailureCase> {};

// Both code and message are compared, so a case fails if the right code comes with the generic
// refusal text, or the reverse.
TEST_P(FailureError, ClassifiesByStatusAndReportedCode) {
  const FailureCase& c = GetParam();
  const AppError error = failure_error(c.status, c.body);
  EXPECT_EQ(error.code(), c.code);
  EXPECT_EQ(error.message(), c.message);
}

// Message texts used by more than one case below; they must match the table's rows byte for byte.
const std::string kUnauthorized = "アクセスコードが拒否されました。入力し直してください";
const std::string kNodeBusy = "ノードが満杯です。待ち行列はないので、少し待ってから送り直してください";
const std::string kUpstreamFailed = "モデル側で異常が起きました";
const std::string kUpstreamTimeout = "モデルが時間内に応答しませんでした";

// Worked cases: 401 with node_busy stays unauthorized because node_busy belongs to 429; 502 with
// upstream_timeout gives upstream_failed because that code belongs to 504; 503, which no row
// stands for, takes a reported node_busy as it is; unknown, wrongly cased, non-string or
// non-object codes fall back to the generic text; a stray 0xFF byte elsewhere in the body still
// lets the code be read; status 0 matches no row, since client rows never stand for a status.
INSTANTIATE_TEST_SUITE_P(
    Table, FailureError,
    ::testing::Values(
        FailureCase{400, "", "invalid_request", "送信内容をゲートウェイが受け付けませんでした（400）"},
        FailureCase{401, R"({"code":"node_busy"})", "unauthorized", kUnauthorized + "（401）"},
        FailureCase{403, "", "forbidden_origin", "このアプリからの操作をゲートウェイが許可していません（403）"},
        FailureCase{404, "<html>", "not_found", "ゲートウェイにその機能はありません（404）"},
        FailureCase{421, "", "unknown_host", "ゲートウェイが接続元を認識できませんでした（421）"},
        FailureCase{422, "", "model_unavailable", "選んだモデルは、いまどのノードにもありません（422）"},
        FailureCase{429, "", "node_busy", kNodeBusy + "（429）"},
        FailureCase{500, R"({"code":"upstream_failed"})", "internal_error", "ゲートウェイで異常が起きました（500）"},
        FailureCase{502, R"({"code":"upstream_truncated"})", "upstream_truncated",
                    "モデルの応答が途中で終わりました（502）"},
        FailureCase{502, R"({"code":"upstream_malformed"})", "upstream_malformed",
                    "モデルの応答が壊れていました（502）"},
        FailureCase{502, R"({"code":"upstream_unreachable"})", "upstream_unreachable",
                    "モデルに接続できませんでした（502）"},
        FailureCase{502, R"({"code":"upstream_failed"})", "upstream_failed", kUpstreamFailed + "（502）"},
        FailureCase{502, R"({"code":"upstream_timeout"})", "upstream_failed", kUpstreamFailed + "（502）"},
        FailureCase{502, R"({"code":"node_busy"})", "upstream_failed", kUpstreamFailed + "（502）"},
        FailureCase{502, "", "upstream_failed", kUpstreamFailed + "（502）"},
        FailureCase{504, R"({"code":"upstream_failed"})", "upstream_timeout", kUpstreamTimeout + "（504）"},
        FailureCase{503, R"({"code":"node_busy"})", "node_busy", kNodeBusy + "（503）"},
        FailureCase{418, R"({"code":"unauthorized","message":"m"})", "unauthorized", kUnauthorized + "（418）"},
        FailureCase{503, "", std::nullopt, "ゲートウェイが要求を拒否しました（503）"},
        FailureCase{503, "not json", std::nullopt, "ゲートウェイが要求を拒否しました（503）"},
        FailureCase{503, R"({"code":42})", std::nullopt, "ゲートウェイが要求を拒否しました（503）"},
        FailureCase{503, R"({"code":"whatever"})", std::nullopt, "ゲートウェイが要求を拒否しました（503）"},
        FailureCase{503, R"({"code":"Node_Busy"})", std::nullopt, "ゲートウェイが要求を拒否しました（503）"},
        FailureCase{503, R"(["node_busy"])", std::nullopt, "ゲートウェイが要求を拒否しました（503）"},
        FailureCase{503, R"({"code":"node_busy","code":"x"})", std::nullopt,
                    "ゲートウェイが要求を拒否しました（503）"},
        FailureCase{302, "", std::nullopt, "ゲートウェイが要求を拒否しました（302）"},
        FailureCase{503, "{\"code\":\"node_busy\",\"message\":\"\xff\"}", "node_busy", kNodeBusy + "（503）"},
        FailureCase{0, "", std::nullopt, "ゲートウェイが要求を拒否しました（0）"}));

// Every code has a page category, and a message unless the client sets it
// with a message of its own; code_message knows exactly the gateway's codes.
// (The exact messages are pinned by the FailureError table above.)
TEST(FailureCodes, EveryCodeHasAMessageAndAPageCategory) {
  for (const FailureCode& row : failure_codes()) {
    SCOPED_TRACE(row.code);
    // A chip key exists exactly when the page decides a status chip from the code.
    EXPECT_EQ(row.page == PageUse::status, !row.page_status.empty());
    if (row.http_status != 0) {
      EXPECT_FALSE(row.message.empty());
      // code_message returns the row's message only for codes the gateway sends; client-set codes
      // (status 0) give nothing.
      EXPECT_EQ(code_message(row.code), std::string(row.message));
    } else {
      EXPECT_EQ(code_message(row.code), std::nullopt);
    }
    // Pointer identity: the lookup must return the row inside the table itself, not a copy.
    EXPECT_EQ(find_failure_code(row.code), &row);
  }
  // Empty text, other casing and a trailing space must all miss, since lookup is exact.
  for (const char* other : {"", "Unauthorized", "node_busy ", "other"}) {
    EXPECT_EQ(code_message(other), std::nullopt) << other;
    EXPECT_EQ(find_failure_code(other), nullptr) << other;
  }
}

// A status of the table gives its own code without a body, and a code of the
// same status reported in the body replaces it.
TEST(FailureCodes, StatusesAndReportedCodesFollowTheTable) {
  for (const FailureCode& row : failure_codes()) {
    if (row.http_status == 0) continue;
    SCOPED_TRACE(row.code);
    const std::string number = "（" + std::to_string(row.http_status) + "）";
    // Reporting a code at its own status always yields that code, also for rows that do not stand
    // for the status, such as upstream_truncated at 502.
    const AppError reported = failure_error(row.http_status, R"({"code":")" + std::string(row.code) + R"("})");
    EXPECT_EQ(reported, AppError::coded(std::string(row.code), std::string(row.message) + number));
    // Only a row that stands for its status is reached with an empty body.
    if (row.stands_for_status) {
      EXPECT_EQ(failure_error(row.http_status, "").code(), std::string(row.code));
    }
  }
}

// Every code the back end can send is in the table, so the page knows it.
TEST(FailureCodes, EveryCodeTheBackEndSendsIsInTheTable) {
  // Starts with the errors the client builds itself, not from a gateway status.
  std::vector<AppError> sent{unreachable("c", "e"), aborted_by_client()};
  for (const FailureCode& row : failure_codes()) {
    sent.push_back(failure_error(row.http_status, R"({"code":")" + std::string(row.code) + R"("})"));
    // 503 has no row of its own, so each reported code either passes through unchanged or gives no
    // code at all.
    sent.push_back(failure_error(503, R"({"code":")" + std::string(row.code) + R"("})"));
  }
  // Empty bodies at every status the table names, plus 0 and 503, which no row stands for.
  for (const std::uint16_t status : {0, 400, 401, 403, 404, 421, 422, 429, 500, 502, 503, 504}) {
    sent.push_back(failure_error(status, ""));
  }
  // Errors with no code are skipped; only a code that is present must be known to the table.
  for (const AppError& error : sent) {
    if (error.code()) {
      EXPECT_NE(find_failure_code(*error.code()), nullptr) << *error.code();
    }
  }
}

TEST(Unreachable, JoinsContextAndClientText) {
  EXPECT_EQ(unreachable("ゲートウェイに接続できません", "Timeout was reached"),
            AppError::coded("network_unreachable", "ゲートウェイに接続できません: Timeout was reached"));
}

TEST(ToJson, WritesRecordsInDeclaredOrderWithNulls) {
  EXPECT_EQ(write_json(to_json(Model{"m", {"a", "b"}})), R"({"id":"m","nodes":["a","b"]})");
  // The largest uint32 value must be written in full, and an absent max_concurrent must be written
  // as null.
  NodeStatus node{"n", "N", true, {"m"}, 1, std::nullopt, 4294967295u};
  EXPECT_EQ(write_json(to_json(node)),
            R"({"id":"n","name":"N","online":true,"models":["m"],"running":1,"maxConcurrent":null,)"
            R"("available":4294967295})");
  EXPECT_EQ(write_json(to_json(QueueStatus{})), R"({"enabled":false,"waiting":null})");
}

TEST(BuiltInEndpoint, UsesTheBuildSettings) {
  const Endpoint endpoint = built_in_endpoint();
  EXPECT_EQ(endpoint.base_url, KELVO_GATEWAY_URL);
  EXPECT_FALSE(endpoint.time_limit);
  // The empty test CA PEM is checked only when the build sets no test CA file.
  if (std::string_view(KELVO_TEST_CA_FILE).empty()) {
    EXPECT_TRUE(endpoint.test_ca_pem.empty());
  }
}

}  // namespace
}  // namespace kelvo
