// Tests of the record decoders: member order kept, defaults, unknown members
// ignored, malformed bodies refused, and counts limited to unsigned 32 bits.
#include <gtest/gtest.h>

#include "gateway/records.h"

namespace kelvo {
namespace {

// "size" inside a model and the top-level "extra" are unknown members; the result keeps array
// order, and an empty "nodes" array is valid.
TEST(ModelsResponse, DecodesInOrderAndIgnoresUnknownMembers) {
  auto models = decode_models_response(R"({"models":[{"id":"a","nodes":["n1","n2"],"size":7},{"id":"b","nodes":[]}],
                                           "extra":{"x":[1,2]}})");
  ASSERT_TRUE(models) << models.error();
  ASSERT_EQ(models->size(), 2u);
  EXPECT_EQ((*models)[0].id, "a");
  EXPECT_EQ((*models)[0].nodes, (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ((*models)[1].id, "b");
  EXPECT_TRUE((*models)[1].nodes.empty());
}

// Each body breaks one rule: not JSON, not an object, "models" missing, null or not an array, an
// element lacking or mistyping id or nodes, duplicate member names, or text after the object.
TEST(ModelsResponse, RefusesMalformedBodies) {
  for (const char* body : {
           "", "not json", "[]", "null", R"({})", R"({"models":null})", R"({"models":{}})",
           R"({"models":[{"id":"a"}]})", R"({"models":[{"nodes":[]}]})", R"({"models":[{"id":1,"nodes":[]}]})",
           R"({"models":[{"id":"a","nodes":"n"}]})", R"({"models":[{"id":"a","nodes":[1]}]})",
           R"({"models":[{"id":"a","nodes":null}]})", R"({"models":["a"]})",
           R"({"models":[],"models":[]})", R"({"models":[{"id":"a","id":"b","nodes":[]}]})",
           R"({"models":[]} trailing)"}) {
    EXPECT_FALSE(decode_models_response(body)) << body;
  }
}

// A node with only its two required members: online false, no models, all three counts empty, and
// no queue.
TEST(GatewayStatus, MinimalNodeTakesDefaults) {
  auto status = decode_gateway_status(R"({"nodes":[{"id":"n","name":"N"}]})");
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(status->nodes.size(), 1u);
  const NodeStatus& node = status->nodes[0];
  EXPECT_EQ(node.id, "n");
  EXPECT_EQ(node.name, "N");
  EXPECT_FALSE(node.online);
  EXPECT_TRUE(node.models.empty());
  EXPECT_FALSE(node.running);
  EXPECT_FALSE(node.max_concurrent);
  EXPECT_FALSE(node.available);
  EXPECT_FALSE(status->queue);
}

// An absent queue and a null queue give the same result, while an empty queue object gives a queue
// with enabled false and waiting empty.
TEST(GatewayStatus, EmptyObjectAndNullQueue) {
  for (const char* body : {R"({})", R"({"queue":null})", R"({"nodes":[],"queue":null})"}) {
    auto status = decode_gateway_status(body);
    ASSERT_TRUE(status) << body;
    EXPECT_TRUE(status->nodes.empty());
    EXPECT_FALSE(status->queue);
  }
  auto queue = decode_gateway_status(R"({"queue":{}})");
  ASSERT_TRUE(queue);
  ASSERT_TRUE(queue->queue);
  EXPECT_FALSE(queue->queue->enabled);
  EXPECT_FALSE(queue->queue->waiting);
}

// Both ends of the count range are covered: 0 and 4294967295 are accepted, and a null count stays
// empty.
TEST(GatewayStatus, ReadsEveryMember) {
  auto status = decode_gateway_status(
      R"({"nodes":[{"id":"n","name":"N","online":true,"models":["a","b"],"running":0,"maxConcurrent":4294967295,
                    "available":null}],"queue":{"enabled":true,"waiting":3}})");
  ASSERT_TRUE(status) << status.error();
  const NodeStatus& node = status->nodes[0];
  EXPECT_TRUE(node.online);
  EXPECT_EQ(node.models, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(node.running, 0u);
  EXPECT_EQ(node.max_concurrent, 4294967295u);
  EXPECT_FALSE(node.available);
  ASSERT_TRUE(status->queue);
  EXPECT_TRUE(status->queue->enabled);
  EXPECT_EQ(status->queue->waiting, 3u);
}

// Each value is tried in all three node counts and in the queue's waiting: negative, fractional
// (including 1.0 and 1e2), one past 32 bits, past 64 bits, and non-number types.
TEST(GatewayStatus, CountsMustBeUnsigned32BitIntegers) {
  for (const char* value : {"-1", "1.5", "1.0", "1e2", "4294967296", "18446744073709551616", "\"1\"", "true",
                            "[]", "{}"}) {
    for (const char* member : {"running", "maxConcurrent", "available"}) {
      // For example, with member "running" and value "-1" the body is
      // {"nodes":[{"id":"n","name":"N","running":-1}]}.
      const std::string body =
          std::string(R"({"nodes":[{"id":"n","name":"N",")") + member + "\":" + value + "}]}";
      EXPECT_FALSE(decode_gateway_status(body)) << body;
    }
    EXPECT_FALSE(decode_gateway_status(std::string(R"({"queue":{"waiting":)") + value + "}}")) << value;
  }
}

// Covers required node members missing, null or mistyped optional members, a queue that is not an
// object, and duplicate members both at the top level and inside a node.
TEST(GatewayStatus, RefusesMalformedBodies) {
  for (const char* body : {
           "[]", R"({"nodes":null})", R"({"nodes":[{"id":"n"}]})", R"({"nodes":[{"name":"N"}]})",
           R"({"nodes":[{"id":"n","name":"N","online":null}]})", R"({"nodes":[{"id":"n","name":"N","online":1}]})",
           R"({"nodes":[{"id":"n","name":"N","models":null}]})", R"({"nodes":[{"id":"n","name":"N","models":[1]}]})",
           R"({"queue":{"enabled":"yes"}})", R"({"queue":[]})", R"({"queue":null,"queue":null})",
           R"({"nodes":[{"id":"n","name":"N","running":1,"running":2}]})"}) {
    EXPECT_FALSE(decode_gateway_status(body)) << body;
  }
}

}  // namespace
}  // namespace kelvo
