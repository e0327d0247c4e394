// The access code in freed memory: every block that held it on its way from
// the page's bridge message or the terminal prompt to the gateway request
// (libcurl's and OpenSSL's buffers included) is wiped before it is freed.
// This executable replaces free() and realloc() (free_watch.cpp); the
// command-line tool is watched through the same code built as a preload library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/bridge.h"
#include "free_watch.h"
#include "support/app_harness.h"
#include "support/gateway_sim.h"
#include "support/pty.h"
#include "support/temp_repo.h"
#include "util/wiped_text.h"

namespace kelvo::testing {
namespace {

// Long enough that no string keeps it inline in its own object.
constexpr std::string_view kSecret = "kelvo-freed-block-code-3c9e61d04a7b25f8";
constexpr std::string_view kCodePrompt = "アクセスコード（画面に表示しません）: ";

std::string scenario() { return R"({"access_code":")" + std::string(kSecret) + R"("})"; }

TEST(FreedBlocks, WatchFindsAnUnwipedCopy) {
  // Called through a volatile pointer, so the compiler cannot drop the pair.
  void* (*volatile allocate)(std::size_t) = &std::malloc;
  void (*volatile release)(void*) = &std::free;
  FreeWatch watch(kSecret);
  for (const bool wiped : {false, true}) {
    auto* copy = static_cast<char*>(allocate(kSecret.size()));
    std::memcpy(copy, kSecret.data(), kSecret.size());
    if (wiped) wipe_bytes(copy, kSecret.size());
    release(copy);
  }
  EXPECT_EQ(watch.unwiped(), 1u);
}

TEST(FreedBlocks, BridgeMessageThroughTheGatewayRequestsLeavesNone) {
  GatewaySim sim({.scenario = scenario()});
  AppHarness app(sim.endpoint());
  const std::string key(64, 'k');
  // The message as the web view hands it over, in a buffer this test wipes itself.
  std::string message = R"({"command":"connect_gateway","args":"{\"accessCode\":\")" + std::string(kSecret) +
                        R"(\"}","key":")" + key + R"(","id":1})";
  {
    FreeWatch watch(kSecret);
    {
      auto call = desktop::accept_call(message, key, "kelvo://app/index.html");
      ASSERT_TRUE(call);
      const CommandOutcome connected = app.start(call->command, call->args_json.view()).wait();
      ASSERT_TRUE(connected.ok) << connected.json;
    }
    ASSERT_TRUE(app.call("gateway_status").ok);
    ASSERT_TRUE(app.call("ask_question", R"({"question":"q","model":"kelvo-demo"})").ok);
    ASSERT_TRUE(app.call("disconnect_gateway").ok);
    EXPECT_EQ(watch.unwiped(), 0u);
  }
  wipe_string(message);
}

TEST(FreedBlocks, KelvoModelsLeavesNone) {
  GatewaySim sim({.scenario = scenario(), .port = built_in_gateway_port()});
  TempDir dir;
  dir.write("needle", kSecret);
  PtyProcess kelvo({KELVO_EXE, "models"}, {.env = {{"LD_PRELOAD", KELVO_FREE_WATCH_PRELOAD},
                                                   {"KELVO_FREE_WATCH", (dir / "needle").string()}},
                                           .separate_stdout = true});
  ASSERT_TRUE(kelvo.wait_for(kCodePrompt)) << kelvo.output();
  kelvo.write(std::string(kSecret) + "\n");
  ASSERT_EQ(kelvo.wait_exit(), 0) << kelvo.output();
  EXPECT_EQ(kelvo.stdout_text(), "kelvo-demo\tnode-a, node-b\nkelvo-demo-small\tnode-b\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "needle.found"));
}

}  // namespace
}  // namespace kelvo::testing
