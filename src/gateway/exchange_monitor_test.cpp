// A watched chat against the gateway simulator: the figures while a slow
// stream arrives, aborts from another thread at each stage of the exchange,
// and what an abort leaves behind (a closed connection, no figures for the
// next request).
#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gateway/chat.h"
#include "support/gateway_sim.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using testing::GatewaySim;

const std::string kCode(GatewaySim::kAccessCode);
const AppError kAborted = AppError::coded("client_aborted", "依頼を取り消しました");

Json question() {
  return Json{{"model", "kelvo-demo"}, {"messages", Json::array({Json{{"role", "user"}, {"content", "q"}}})}};
}

// A stream of `deltas` events, each with the text "äbc" (3 characters, 4
// bytes), then done; `body_bytes` is its exact length.
struct Stream {
  std::string events;  // the scenario's "events" member
  std::size_t body_bytes = 0;
  std::uint64_t answer_chars = 0;
};

Stream stream_of(int deltas) {
  Stream stream;
  Json events = Json::array();
  const std::string delta = R"(data: {"type":"delta","text":"äbc"})";
  for (int i = 0; i < deltas; ++i) {
    events.push_back(delta);
    events.push_back("");
    stream.body_bytes += delta.size() + 2;
    stream.answer_chars += 3;
  }
  events.push_back(R"(data: {"type":"done"})");
  stream.body_bytes += std::string_view(R"(data: {"type":"done"})").size() + 1;
  stream.events = write_json(events);
  return stream;
}

std::string scenario(const std::vector<std::string>& chat_behaviours) {
  std::string list;
  for (const auto& b : chat_behaviours) list += (list.empty() ? "" : ",") + b;
  return R"({"behaviours":{"chat":[)" + list + "]}}";
}

// Runs the chat on its own thread, as a command thread would.
std::future<std::expected<std::string, AppError>> chat_in_background(const GatewaySim& sim, ExchangeMonitor& monitor) {
  return std::async(std::launch::async, [endpoint = sim.endpoint(), &monitor] {
    return post_chat(endpoint, kCode, question(), &monitor);
  });
}

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(ExchangeMonitor, FiguresGrowWhileASlowStreamArrivesAndStayAfterIt) {
  const Stream stream = stream_of(8);
  GatewaySim sim({.scenario = scenario({R"({"events":)" + stream.events + R"(,"event_ms":150})"})});
  ExchangeMonitor monitor;
  EXPECT_FALSE(monitor.figures().active);
  auto chat = chat_in_background(sim, monitor);

  std::vector<ExchangeMonitor::Figures> seen;
  while (chat.wait_for(20ms) != std::future_status::ready) seen.push_back(monitor.figures());
  auto answer = chat.get();
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, "äbcäbcäbcäbcäbcäbcäbcäbc");

  // Never shrinking, and seen part-way more than once.
  std::size_t partway = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (i > 0) {
      EXPECT_GE(seen[i].received_bytes, seen[i - 1].received_bytes);
      EXPECT_GE(seen[i].answer_chars, seen[i - 1].answer_chars);
      EXPECT_GE(seen[i].elapsed, seen[i - 1].elapsed);
    }
    if (seen[i].active && seen[i].answer_chars > 0 && seen[i].answer_chars < stream.answer_chars) {
      EXPECT_LT(seen[i].received_bytes, stream.body_bytes);
      ++partway;
    }
  }
  EXPECT_GE(partway, 3u);

  const auto last = monitor.figures();
  EXPECT_FALSE(last.active);
  EXPECT_EQ(last.received_bytes, stream.body_bytes);
  EXPECT_EQ(last.answer_chars, stream.answer_chars);
  EXPECT_GE(last.elapsed, 7 * 150ms);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(monitor.figures().elapsed, last.elapsed);  // frozen once the request ended
}

struct AbortCase {
  const char* stage;
  std::string behaviour;
  bool body_started;   // wait for body bytes before aborting
  bool writes_again;   // the simulator writes again soon, and so finds the connection closed
};

TEST(ExchangeMonitor, AbortEndsTheExchangeAtEveryStageAndClosesItsConnection) {
  const Stream stream = stream_of(50);
  const AbortCase cases[] = {
      {"waiting for headers", R"({"delay_ms":60000})", false, false},
      {"during a slow body", R"({"events":)" + stream.events + R"(,"event_ms":200})", true, true},
      {"during a stall mid-stream",
       R"({"events":)" + stream.events + R"(,"cut_after":120,"cut":"stall","stall_ms":60000})", true, false},
  };
  for (const AbortCase& c : cases) {
    SCOPED_TRACE(c.stage);
    GatewaySim sim({.scenario = scenario({c.behaviour})});
    ExchangeMonitor monitor;
    auto chat = chat_in_background(sim, monitor);
    ASSERT_TRUE(eventually([&] { return sim.request_count() == 1; }));
    if (c.body_started) {
      ASSERT_TRUE(eventually([&] { return monitor.figures().received_bytes > 0; }));
    }
    monitor.abort();
    // Far sooner than the simulator would have gone on.
    ASSERT_EQ(chat.wait_for(10s), std::future_status::ready);
    auto answer = chat.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kAborted);
    EXPECT_FALSE(monitor.figures().active);
    if (c.writes_again) {
      // The simulator's next write finds the connection gone.
      EXPECT_TRUE(eventually([&] { return sim.abandoned_streams() == 1; }));
    }
  }
}

TEST(ExchangeMonitor, AbortAfterTheEndChangesNothingAndAbortBeforeSendsNothing) {
  GatewaySim sim;
  ExchangeMonitor monitor;
  auto answer = post_chat(sim.endpoint(), kCode, question(), &monitor);
  ASSERT_TRUE(answer) << answer.error().message();
  const auto figures = monitor.figures();
  monitor.abort();
  EXPECT_EQ(monitor.figures().received_bytes, figures.received_bytes);
  EXPECT_EQ(monitor.figures().answer_chars, figures.answer_chars);

  // The monitor belongs to an aborted operation: nothing more leaves through it.
  auto after = post_chat(sim.endpoint(), kCode, question(), &monitor);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), kAborted);
  EXPECT_EQ(sim.request_count(), 1u);
}

TEST(ExchangeMonitor, NextRequestStartsFromZero) {
  const Stream first = stream_of(20);
  const Stream second = stream_of(2);
  GatewaySim sim({.scenario = scenario({R"({"events":)" + first.events + "}", R"({"events":)" + second.events +
                                                                              R"(,"delay_ms":300})"})});
  ExchangeMonitor monitor;
  ASSERT_TRUE(post_chat(sim.endpoint(), kCode, question(), &monitor));
  EXPECT_EQ(monitor.figures().received_bytes, first.body_bytes);

  auto chat = chat_in_background(sim, monitor);
  ASSERT_TRUE(eventually([&] { return sim.request_count() == 2; }));
  const auto waiting = monitor.figures();  // headers still held back by the simulator
  EXPECT_TRUE(waiting.active);
  EXPECT_EQ(waiting.received_bytes, 0u);
  EXPECT_EQ(waiting.answer_chars, 0u);
  ASSERT_TRUE(chat.get());
  EXPECT_EQ(monitor.figures().received_bytes, second.body_bytes);
  EXPECT_EQ(monitor.figures().answer_chars, second.answer_chars);
}

TEST(ExchangeMonitor, ErrorsOfAWatchedChatAreThoseOfAnyChat) {
  GatewaySim sim({.scenario = scenario({R"({"status":429,"json":{"code":"node_busy"}})",
                                        R"({"events":["data: {\"type\":\"delta\",\"text\":7}"]})"})});
  ExchangeMonitor monitor;
  auto refused = post_chat(sim.endpoint(), kCode, question(), &monitor);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "node_busy");
  auto malformed = post_chat(sim.endpoint(), kCode, question(), &monitor);
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error(), AppError("モデルの文章が不正です"));
  EXPECT_EQ(monitor.figures().answer_chars, 0u);
}

// The live count fed as a transfer feeds it: after each piece, everything
// received so far. Lines (and the characters and escapes in them) cut at every
// point, one long line completed late, a carriage return, lines that are not
// delta events, and a last line never finished: the count is the same for
// every way of cutting.
TEST(ExchangeMonitor, LiveAnswerCountIsTheSameHoweverTheBodyIsCut) {
  const std::string long_text(5000, 'x');
  const std::string body = "data: {\"type\":\"delta\",\"text\":\"äbc\"}\n"      // 3
                           "\n"
                           "data: {\"type\":\"delta\",\"text\":\"a\\n\\u3042\"}\r\n"  // 3
                           ": comment\n"
                           "data: {\"type\":\"done\"}\n"
                           "data: {\"n\":1,\"text\":\"🙂x\",\"type\":\"delta\"}\n"  // 2, through the general reader
                           "data: not json\n"
                           "data: {\"type\":\"delta\",\"text\":\"" + long_text + "\"}\n"  // 5000
                           "data: {\"type\":\"delta\",\"text\":\"unfinished";
  constexpr std::uint64_t kExpected = 3 + 3 + 2 + 5000;
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64},
                                  std::size_t{4999}, body.size()}) {
    SCOPED_TRACE(piece);
    ExchangeMonitor monitor;
    const auto count = live_answer_count(monitor);
    std::size_t received = 0;
    while (received < body.size()) {
      received = std::min(body.size(), received + piece);
      count(std::string_view(body).substr(0, received));
    }
    EXPECT_EQ(monitor.figures().answer_chars, kExpected);
    count(body);  // a call with nothing new adds nothing
    EXPECT_EQ(monitor.figures().answer_chars, kExpected);
    count(body + "\"}\n");  // the last line, finished at last
    EXPECT_EQ(monitor.figures().answer_chars, kExpected + 10);
  }
}


std::string delta_line(std::string_view text) {
  return "data: " + write_json(Json{{"type", "delta"}, {"text", std::string(text)}}) + "\n";
}

// The text so far, fed as a transfer feeds it: kept only when asked for, read
// from any offset (one inside a character moves on to the next character),
// bounded by the answer limit, and gone at the end and at the next request.
TEST(ExchangeMonitor, AnswerTextIsKeptOnlyForAQuestionAndOnlyWhileItRuns) {
  const std::string body = delta_line("äb") + "data: {\"type\":\"done\"}\n" + delta_line("🙂c") + delta_line("");
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept);
    ExchangeMonitor monitor;
    if (kept) monitor.keep_answer_text();
    monitor.begin_request();
    const auto count = live_answer_count(monitor);
    for (std::size_t received = 1; received <= body.size(); ++received) count(std::string_view(body).substr(0, received));
    const std::string expected = kept ? "äb🙂c" : "";
    EXPECT_EQ(monitor.answer_text(0).text, expected);
    EXPECT_EQ(monitor.answer_text(0).next, expected.size());
    if (kept) {
      EXPECT_EQ(monitor.answer_text(1).text, "b🙂c");  // inside "ä"
      EXPECT_EQ(monitor.answer_text(4).text, "c");     // inside "🙂"
      EXPECT_EQ(monitor.answer_text(expected.size()).text, "");
      EXPECT_EQ(monitor.answer_text(1000).next, expected.size());
    }
    monitor.end_request();
    EXPECT_EQ(monitor.answer_text(0).text, "");
    EXPECT_EQ(monitor.answer_text(0).next, 0u);
    monitor.begin_request();
    EXPECT_EQ(monitor.answer_text(0).text, "");
  }

  // The text reaches the answer limit exactly; a piece that would pass it
  // ends the text where it stands.
  ExchangeMonitor monitor;
  monitor.keep_answer_text();
  monitor.begin_request();
  const auto count = live_answer_count(monitor);
  const std::string most(149'990, 'x');
  count(delta_line(most) + delta_line("0123456789") + delta_line("y") + delta_line("z"));
  EXPECT_TRUE(monitor.answer_text(0).text == most + "0123456789");  // no dump of 150000 bytes
  EXPECT_EQ(monitor.figures().answer_chars, most.size() + 12);
}

}  // namespace
}  // namespace kelvo
