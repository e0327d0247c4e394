// The real client against the gateway simulator over TLS on 127.0.0.1.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>

#include <gtest/gtest.h>

#include "gateway/chat.h"
#include "gateway/gateway.h"
#include "support/gateway_sim.h"
#include "support/temp_repo.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using testing::GatewaySim;
using testing::GatewaySimOptions;

// The access code the default simulator accepts, copied once into a std::string so every call
// passes the same value.
const std::string kCode(GatewaySim::kAccessCode);

// Simulator options carrying only a scenario JSON, the form most tests use to script replies.
GatewaySimOptions with(std::string scenario) { return {.scenario = std::move(scenario)}; }

// A minimal chat body with one user message. The chat test expects the sent bytes with members in
// alphabetical order, so it depends on how write_json orders members.
Json question(std::string_view model, std::string_view text) {
  return Json{{"model", model}, {"messages", Json::array({Json{{"role", "user"}, {"content", text}}})}};
}

// The default simulator offers two models. The client must keep their order and send exactly one
// GET to /v1/models, with the code as a Bearer token.
TEST(GatewayClient, ListsModelsInTheGatewaysOrder) {
  GatewaySim sim;
  auto models = fetch_models(sim.endpoint(), kCode);
  ASSERT_TRUE(models) << models.error().message();
  ASSERT_EQ(models->size(), 2u);
  EXPECT_EQ((*models)[0].id, "kelvo-demo");
  EXPECT_EQ((*models)[0].nodes, (std::vector<std::string>{"node-a", "node-b"}));
  EXPECT_EQ((*models)[1].id, "kelvo-demo-small");

  // requests() is the simulator's record of what arrived. A size of one shows the client made no
  // retry or extra request.
  const auto requests = sim.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/v1/models");
  EXPECT_EQ(requests[0].authorization, "Bearer demo-code");
}

TEST(GatewayClient, ReadsTheStatus) {
  // The node carries an unknown "extra" member, which decoding must ignore rather than fail on.
  GatewaySim sim(with(R"({"status":{"nodes":[{"id":"n","name":"N","online":true,"running":1,"maxConcurrent":4,
                           "available":3,"extra":"ignored"}],"queue":{"enabled":true,"waiting":7}}})"));
  auto status = fetch_status(sim.endpoint(), kCode);
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_EQ(status->nodes.size(), 1u);
  EXPECT_TRUE(status->nodes[0].online);
  EXPECT_EQ(status->nodes[0].max_concurrent, 4u);
  ASSERT_TRUE(status->queue);
  EXPECT_EQ(status->queue->waiting, 7u);
  EXPECT_EQ(sim.requests().at(0).path, "/v1/status");
}

TEST(GatewayClient, AsksTheDemoModelAndSendsTheBodyAsWritten) {
  GatewaySim sim;
  // The text holds a line feed and quotes, so the byte-exact body check shows they are sent as
  // JSON escapes.
  const Json body = question("kelvo-demo", "ping\n\"x\"");
  auto answer = post_chat(sim.endpoint(), kCode, body);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_NE(answer->find("kelvo-demo"), std::string::npos);
  const auto requests = sim.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/chat");
  EXPECT_EQ(requests[0].body, R"({"messages":[{"content":"ping\n\"x\"","role":"user"}],"model":"kelvo-demo"})");
}

TEST(GatewayClient, SendsTheAccessCodeUnchanged) {
  // The code begins with a space. It must be sent neither trimmed nor changed, which leaves two
  // spaces after "Bearer".
  GatewaySim sim(with(R"({"access_code":" spaced code"})"));
  EXPECT_TRUE(fetch_models(sim.endpoint(), " spaced code"));
  EXPECT_EQ(sim.requests().at(0).authorization, "Bearer  spaced code");
}

TEST(GatewayClient, AccessCodeWithALineBreakIsNeverSent) {
  GatewaySim sim;
  // A code holding CR LF would add a header line. The client must fail before anything reaches the
  // simulator, report network_unreachable, and keep the code out of the message.
  auto models = fetch_models(sim.endpoint(), "demo-code\r\nX-Injected: 1");
  ASSERT_FALSE(models);
  EXPECT_EQ(models.error().code(), "network_unreachable");
  EXPECT_EQ(models.error().message().find("demo-code"), std::string::npos);
  EXPECT_TRUE(sim.requests().empty());
}

struct Refusal {
  const char* behaviour;
  std::optional<std::string> code;
  std::string message;
};

TEST(GatewayClient, ClassifiesEveryRefusal) {
  // Each row gives a scripted reply, then the code and message expected from all three calls. For
  // 401 and 504 the status decides the code, whatever the body says; for 429, 502 and 503 the
  // body's code is taken. A non-JSON body, or a 302, gives no code and a generic message. Each
  // message ends with the status.
  const Refusal cases[] = {
      {R"({"status":401,"json":{"code":"node_busy"}})", "unauthorized",
       "アクセスコードが拒否されました。入力し直してください（401）"},
      {R"({"status":429,"json":{"code":"node_busy"}})", "node_busy",
       "ノードが満杯です。待ち行列はないので、少し待ってから送り直してください（429）"},
      {R"({"status":502,"json":{"code":"upstream_truncated"}})", "upstream_truncated",
       "モデルの応答が途中で終わりました（502）"},
      {R"({"status":504,"json":{"code":"upstream_failed"}})", "upstream_timeout",
       "モデルが時間内に応答しませんでした（504）"},
      {R"({"status":503,"json":{"code":"node_busy"}})", "node_busy",
       "ノードが満杯です。待ち行列はないので、少し待ってから送り直してください（503）"},
      {R"({"status":503,"body":"not json"})", std::nullopt, "ゲートウェイが要求を拒否しました（503）"},
      {R"({"status":302,"body":"","content_type":"text/plain"})", std::nullopt,
       "ゲートウェイが要求を拒否しました（302）"},
  };
  // One simulator serves every row. Each iteration replaces its scenario, so each scripted reply
  // is used by exactly one call.
  GatewaySim sim;
  for (const auto& c : cases) {
    for (const char* endpoint : {"models", "status", "chat"}) {
      SCOPED_TRACE(std::string(endpoint) + " " + c.behaviour);
      // For example, this builds {"behaviours":{"models":[<row>]}}, which scripts the next reply
      // of that endpoint only.
      sim.set_scenario(std::string(R"({"behaviours":{")") + endpoint + R"(":[)" + c.behaviour + "]}}");
      std::optional<AppError> error;
      if (std::string_view(endpoint) == "models") {
        error = fetch_models(sim.endpoint(), kCode).error();
      } else if (std::string_view(endpoint) == "status") {
        error = fetch_status(sim.endpoint(), kCode).error();
      } else {
        error = post_chat(sim.endpoint(), kCode, question("kelvo-demo", "q")).error();
      }
      EXPECT_EQ(error->code(), c.code);
      EXPECT_EQ(error->message(), c.message);
    }
  }
}

// These refusals come from the simulator's own checks, not from a script. A wrong code gives
// "unauthorized"; an unlisted model gives "model_unavailable" with 422 in its message.
TEST(GatewayClient, WrongAccessCodeAndUnlistedModelAreRefusedByTheGateway) {
  GatewaySim sim;
  auto models = fetch_models(sim.endpoint(), "wrong");
  ASSERT_FALSE(models);
  EXPECT_EQ(models.error().code(), "unauthorized");
  auto answer = post_chat(sim.endpoint(), kCode, question("no-such-model", "q"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), "model_unavailable");
  EXPECT_EQ(answer.error().message(), "選んだモデルは、いまどのノードにもありません（422）");
}

TEST(GatewayClient, UndecodableSuccessBodiesFailWithoutCode) {
  // Each list is consumed in order, one reply per call. Models gets first a non-JSON body, then
  // JSON without a models member. Status gets first a node missing its fields, then a negative
  // running count.
  GatewaySim sim(with(R"({"behaviours":{
      "models":[{"body":"not json"},{"json":{"other":[]}}],
      "status":[{"json":{"nodes":[{"id":"n"}]}},{"json":{"nodes":[{"id":"n","name":"N","running":-1}]}}]}})"));
  // Two calls, one for each scripted reply. Both must fail with no code and the read-failure
  // prefix.
  for (int i = 0; i < 2; ++i) {
    auto models = fetch_models(sim.endpoint(), kCode);
    ASSERT_FALSE(models);
    EXPECT_EQ(models.error().code(), std::nullopt);
    EXPECT_TRUE(models.error().message().starts_with("モデル一覧を読めません: ")) << models.error().message();
  }
  for (int i = 0; i < 2; ++i) {
    auto status = fetch_status(sim.endpoint(), kCode);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code(), std::nullopt);
    EXPECT_TRUE(status.error().message().starts_with("ノードの状態を読めません: ")) << status.error().message();
  }
}

TEST(GatewayClient, ModelListThatChangesBetweenCalls) {
  // The scripted empty list serves only the first call; the second falls back to the default two
  // models. set_scenario then replaces that default list.
  GatewaySim sim(with(R"({"behaviours":{"models":[{"json":{"models":[]}}]}})"));
  EXPECT_EQ(fetch_models(sim.endpoint(), kCode)->size(), 0u);
  EXPECT_EQ(fetch_models(sim.endpoint(), kCode)->size(), 2u);
  sim.set_scenario(R"({"models":[{"id":"only","nodes":[]}]})");
  auto models = fetch_models(sim.endpoint(), kCode);
  ASSERT_EQ(models->size(), 1u);
  EXPECT_EQ((*models)[0].id, "only");
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  // Keeps the old value only if the variable was set, so the destructor can tell unset apart from
  // empty.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  // Instances are destroyed in reverse order. The inner NO_PROXY at 315 therefore restores the
  // empty value set at 309 before that outer one restores the original.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(GatewayClient, ProxyComesFromTheEnvironment) {
  GatewaySim sim;
  ScopedEnv no_proxy_lower("no_proxy", "");
  ScopedEnv no_proxy("NO_PROXY", "");
  {
    ScopedEnv proxy("HTTPS_PROXY", "http://127.0.0.1:1");  // nothing listens there
    auto models = fetch_models(sim.endpoint(), kCode);
    ASSERT_FALSE(models);
    EXPECT_EQ(models.error().code(), "network_unreachable");
    ScopedEnv bypass("NO_PROXY", "127.0.0.1");
    EXPECT_TRUE(fetch_models(sim.endpoint(), kCode));
  }
  // The call sent to the proxy never reached the simulator, so exactly one request was recorded.
  EXPECT_EQ(sim.request_count(), 1u);  // only the request that bypassed the proxy
}

TEST(GatewayClient, ClosedPortIsUnreachable) {
  // The endpoint is copied out before the simulator is destroyed, so it names a port that was just
  // in use.
  Endpoint endpoint;
  {
    GatewaySim sim;
    endpoint = sim.endpoint();
  }  // stopped: nothing listens on its port any more
  auto models = fetch_models(endpoint, kCode);
  ASSERT_FALSE(models);
  EXPECT_EQ(models.error().code(), "network_unreachable");
  EXPECT_TRUE(models.error().message().starts_with("ゲートウェイに接続できません: ")) << models.error().message();
  auto answer = post_chat(endpoint, kCode, question("kelvo-demo", "q"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), "network_unreachable");
  EXPECT_TRUE(answer.error().message().starts_with("モデルへ依頼できません: ")) << answer.error().message();
}

TEST(GatewayClient, UnparsableBaseUrlIsUnreachable) {
  // An empty string, a non-URL, and a plain http URL must each be refused as network_unreachable.
  // The 2 s limit keeps any one attempt short.
  for (const char* url : {"", "not a url", "http://127.0.0.1:1"}) {
    SCOPED_TRACE(url);
    auto models = fetch_models(Endpoint{.base_url = url, .test_ca_pem = "", .time_limit = 2s}, kCode);
    ASSERT_FALSE(models);
    EXPECT_EQ(models.error().code(), "network_unreachable");
  }
}

TEST(GatewayClient, UntrustedCertificateIsUnreachable) {
  GatewaySim sim;
  Endpoint endpoint = sim.endpoint();
  // With no test CA, only the system roots are trusted, so the handshake fails before any request
  // is recorded.
  endpoint.test_ca_pem.clear();  // the system roots do not know the simulator's CA
  auto models = fetch_models(endpoint, kCode);
  ASSERT_FALSE(models);
  EXPECT_EQ(models.error().code(), "network_unreachable");
  EXPECT_TRUE(sim.requests().empty());
}

TEST(GatewayClient, OnlyTheGivenCertificateAuthorityIsTrusted) {
  // A separate state directory gives the second simulator its own CA, which must not be accepted
  // for the first.
  testing::TempDir other_state;
  GatewaySim other({.state_dir = other_state.path()});  // a second, unrelated CA
  GatewaySim sim;
  Endpoint endpoint = sim.endpoint();
  endpoint.test_ca_pem = other.ca_pem();
  auto models = fetch_models(endpoint, kCode);
  ASSERT_FALSE(models);
  EXPECT_EQ(models.error().code(), "network_unreachable");
}

TEST(GatewayClient, StallBeforeHeadersIsUnreachableAtTheTimeLimit) {
  // Both endpoints wait 5 s before replying. With a 1 s limit, each call fails on its own, and the
  // two together must take under 4 s rather than 10.
  GatewaySim sim(with(R"({"behaviours":{"models":[{"delay_ms":5000}],"chat":[{"delay_ms":5000}]}})"));
  Endpoint endpoint = sim.endpoint();
  endpoint.time_limit = 1s;
  const auto start = std::chrono::steady_clock::now();
  auto models = fetch_models(endpoint, kCode);
  ASSERT_FALSE(models);
  EXPECT_EQ(models.error().code(), "network_unreachable");
  EXPECT_TRUE(models.error().message().starts_with("ゲートウェイに接続できません: ")) << models.error().message();
  auto answer = post_chat(endpoint, kCode, question("kelvo-demo", "q"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), "network_unreachable");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST(GatewayClient, SlowAnswerWithinTheLimitArrives) {
  // A 1.2 s delay stays under the operation's own limit, since no time_limit is set here.
  GatewaySim sim(with(R"({"behaviours":{"chat":[{"delay_ms":1200}]}})"));
  EXPECT_TRUE(post_chat(sim.endpoint(), kCode, question("kelvo-demo", "q")));
}

TEST(GatewayClient, BodyInterruptedMidwayFailsWithoutCode) {
  // The first chat reply is cut after 20 bytes, and the second stalls 5 s at the same point, which
  // the 1 s limit ends. The models reply is cut after 5 bytes. Every failure must have no code.
  GatewaySim sim(with(R"({"behaviours":{"chat":[
      {"answer":"hello there","cut_after":20},
      {"answer":"hello there","cut_after":20,"cut":"stall","stall_ms":5000}],
    "models":[{"cut_after":5}]}})"));
  Endpoint endpoint = sim.endpoint();
  endpoint.time_limit = 1s;
  for (int i = 0; i < 2; ++i) {
    auto answer = post_chat(endpoint, kCode, question("kelvo-demo", "q"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), std::nullopt);
    EXPECT_TRUE(answer.error().message().starts_with("モデルの応答が途切れました: ")) << answer.error().message();
  }
  auto models = fetch_models(endpoint, kCode);
  ASSERT_FALSE(models);
  EXPECT_EQ(models.error().code(), std::nullopt);
  EXPECT_TRUE(models.error().message().starts_with("モデル一覧を読めません: ")) << models.error().message();
}

TEST(GatewayClient, BodyOfExactlyOneMillionBytesIsReadOneMoreIsRefused) {
  // pad_to pads the whole streamed body to 1000000 and then 1000001 bytes. The raw body limit is
  // inclusive at one million, and is separate from the 150000-byte answer limit.
  GatewaySim sim(with(R"({"behaviours":{"chat":[
      {"events":["data: {\"type\":\"delta\",\"text\":\"ok\"}","data: {\"type\":\"done\"}"],"pad_to":1000000},
      {"events":["data: {\"type\":\"delta\",\"text\":\"ok\"}","data: {\"type\":\"done\"}"],"pad_to":1000001}]}})"));
  auto read = post_chat(sim.endpoint(), kCode, question("kelvo-demo", "q"));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "ok");
  auto refused = post_chat(sim.endpoint(), kCode, question("kelvo-demo", "q"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError("モデルの応答が大きすぎます"));
}

// A JSON body padded with trailing blanks to exactly `size` bytes.
std::string padded_body(std::string json, std::size_t size) {
  // resize pads with spaces, which JSON allows after the value, so the body stays valid at any
  // size.
  json.resize(size, ' ');
  return json;
}

TEST(GatewayClient, RecordAndRefusalBodiesAreReadUpToOneMillionBytes) {
  const std::string models = R"({"models":[{"id":"m","nodes":[]}]})";
  const std::string busy = R"({"code":"node_busy"})";
  // The four models replies are consumed in order by the four fetch_models calls below: readable
  // at the bound, refused one byte past it, a coded 503 at the bound, and an uncoded 503 past it.
  Json behaviours = {
      {"models", Json::array({Json{{"body", padded_body(models, 1'000'000)}},
                              Json{{"body", padded_body(models, 1'000'001)}},
                              Json{{"status", 503}, {"body", padded_body(busy, 1'000'000)}},
                              Json{{"status", 503}, {"body", padded_body(busy, 1'000'001)}}})},
      {"status", Json::array({Json{{"body", padded_body(R"({"nodes":[]})", 1'000'001)}}})}};
  GatewaySim sim(with(write_json(Json{{"behaviours", behaviours}})));

  auto read = fetch_models(sim.endpoint(), kCode);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->at(0).id, "m");
  EXPECT_EQ(fetch_models(sim.endpoint(), kCode),
            std::unexpected(AppError("モデル一覧を読めません: the response body exceeds 1000000 bytes")));
  EXPECT_EQ(fetch_models(sim.endpoint(), kCode),
            std::unexpected(AppError::coded("node_busy", "ノードが満杯です。待ち行列はないので、少し待ってから送り直してください（503）")));
  // Past the bound the refusal body is unreadable, so its code is not taken.
  EXPECT_EQ(fetch_models(sim.endpoint(), kCode), std::unexpected(AppError("ゲートウェイが要求を拒否しました（503）")));
  EXPECT_EQ(fetch_status(sim.endpoint(), kCode),
            std::unexpected(AppError("ノードの状態を読めません: the response body exceeds 1000000 bytes")));
}

// The UTF-8 check covers the whole body, including lines that are not events, so one bad byte
// outside the event lines fails the answer even though the events alone would succeed.
TEST(GatewayClient, InvalidUtf8OutsideEveryEventLineFailsTheWholeBody) {
  // "data: {"type":"delta","text":"a"}\n: \xff\n data: {"type":"done"}\n"
  const std::string hex =
      "646174613a207b2274797065223a2264656c7461222c2274657874223a2261227d0a"
      "3a20ff0a"
      "646174613a207b2274797065223a22646f6e65227d0a";
  GatewaySim sim(with(R"({"behaviours":{"chat":[{"body_hex":")" + hex + R"("}]}})"));
  auto answer = post_chat(sim.endpoint(), kCode, question("kelvo-demo", "q"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), AppError("モデルの応答がUTF-8ではありません"));
}

// Over a real transfer, an error event with a known code keeps that code. Its fixed message has no
// status suffix, because the reply's status was a success.
TEST(GatewayClient, ErrorEventWithKnownCodeKeepsTheCode) {
  GatewaySim sim(with(R"({"behaviours":{"chat":[
      {"events":["data: {\"type\":\"error\",\"code\":\"upstream_timeout\",\"message\":\"x\"}"]}]}})"));
  auto answer = post_chat(sim.endpoint(), kCode, question("kelvo-demo", "q"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), AppError::coded("upstream_timeout", "モデルが時間内に応答しませんでした"));
}

// Six threads each fetch models and then chat at the same time. Each pair must succeed, so
// concurrent calls must not interfere; the count is atomic because the threads share it.
TEST(GatewayClient, ManyRequestsAtOnce) {
  GatewaySim sim;
  std::vector<std::thread> threads;
  std::atomic<int> ok = 0;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      if (fetch_models(sim.endpoint(), kCode) && post_chat(sim.endpoint(), kCode, question("kelvo-demo", "q"))) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 6);
}

}  // namespace
}  // namespace kelvo
