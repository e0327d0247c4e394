// The answer text so far, as the page reads it with chat_text while a plain
// question is answered: it grows with the stream, is gone once the chat
// ended, never carries over into the next request, and is never given for a
// proposal.
#include <string>

#include "app_test_support.h"

namespace kelvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNone = R"({"text":"","next":0})";
// Long enough for several events of the simulator's stream, with characters of
// two, three and four bytes.
const std::string kFirstAnswer = "最初の回答です。Ünïcödé も 🙂 も含み、いくつもの断片に分かれて届きます。";
const std::string kSecondAnswer = "二番目の回答: first のものは一文字も含まれません。続きが少しずつ届きます。";

std::string slow_answers(std::initializer_list<std::string_view> answers, int event_ms) {
  Json list = Json::array();
  for (std::string_view answer : answers) list.push_back(Json{{"answer", std::string(answer)}, {"event_ms", event_ms}});
  return write_json(Json{{"behaviours", Json{{"chat", list}}}});
}

class ChatText : public AppTest {
 protected:
  CommandOutcome chat_text(std::string_view from) { return app.call_with("chat_text", Json{{"from", std::string(from)}}); }

  PendingCall start_question() { return app.start("ask_question", R"({"question":"q","model":"kelvo-demo"})"); }

  // Reads the text the way the page does, each time from where the last piece
  // ended, until `running` is done. Returns the pieces that were not empty.
  std::vector<std::string> follow(PendingCall& running) {
    std::vector<std::string> pieces;
    std::uint64_t next = 0;
    while (!running.done()) {
      auto outcome = chat_text(std::to_string(next));
      EXPECT_TRUE(outcome.ok) << outcome.json;
      const Json piece = outcome_json(outcome);
      const auto text = piece["text"].get<std::string>();
      const auto at = piece["next"].get<std::uint64_t>();
      if (!text.empty()) {
        EXPECT_EQ(at, next + text.size());
        pieces.push_back(text);
        next = at;
      }
      std::this_thread::sleep_for(10ms);
    }
    return pieces;
  }
};

std::string joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const auto& piece : pieces) all += piece;
  return all;
}

TEST_F(ChatText, GrowsDuringASlowAnswerAndIsGoneAfterIt) {
  ASSERT_TRUE(connect().ok);
  EXPECT_EQ(chat_text("0").json, kNone);
  sim.set_scenario(slow_answers({kFirstAnswer}, 60));
  auto question = start_question();
  const auto pieces = follow(question);
  const auto answered = question.wait();
  ASSERT_TRUE(answered.ok) << answered.json;
  ASSERT_EQ(outcome_json(answered)["text"], kFirstAnswer);

  EXPECT_GE(pieces.size(), 2u);  // seen while it grew, each piece once
  EXPECT_TRUE(kFirstAnswer.starts_with(joined(pieces))) << joined(pieces);
  for (std::string_view from : {"0", "5", "18446744073709551615"}) {
    EXPECT_EQ(chat_text(from).json, kNone) << from;  // nothing after the end
  }
}

TEST_F(ChatText, NoneOfAnEarlierQuestionShowsInTheNextOne) {
  ASSERT_TRUE(connect().ok);
  sim.set_scenario(slow_answers({kFirstAnswer, kSecondAnswer}, 60));
  auto first = start_question();
  EXPECT_FALSE(follow(first).empty());
  ASSERT_TRUE(first.wait().ok);

  auto second = start_question();
  const auto pieces = follow(second);
  ASSERT_TRUE(second.wait().ok);
  EXPECT_FALSE(pieces.empty());
  EXPECT_TRUE(kSecondAnswer.starts_with(joined(pieces))) << joined(pieces);

  // A cancelled question leaves nothing for the next one either.
  sim.set_scenario(slow_answers({kFirstAnswer, kSecondAnswer}, 400));
  auto cancelled = start_question();
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (outcome_json(chat_text("0"))["text"] == "") {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "no text arrived";
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(app.call("cancel_chat").json, "null");
  EXPECT_FALSE(cancelled.wait().ok);
  EXPECT_EQ(chat_text("0").json, kNone);
  auto next = start_question();
  const auto after = follow(next);
  ASSERT_TRUE(next.wait().ok);
  EXPECT_TRUE(kSecondAnswer.starts_with(joined(after))) << joined(after);
}

TEST_F(ChatText, AProposalNeverShowsItsText) {
  const std::string preview_id = previewed();
  sim.set_scenario(R"({"behaviours":{"chat":[{"event_ms":80}]}})");
  auto generation = app.start("generate_proposal", write_json(Json{{"previewId", preview_id},
                                                                    {"task", "末尾にコメントを足す"},
                                                                    {"model", "kelvo-demo"}}));
  bool counted = false;
  while (!generation.done()) {
    const Json progress = outcome_json(app.call("chat_progress"));
    counted = counted || progress["answerChars"] > 0;
    EXPECT_EQ(chat_text("0").json, kNone);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(generation.wait().ok) << generation.wait().json;
  EXPECT_TRUE(counted);  // the answer did arrive while it was asked for
}

TEST_F(ChatText, RefusesAnOffsetThatIsNoDecimalNumber) {
  ASSERT_TRUE(connect().ok);
  for (std::string_view from : {"", "-1", "+1", "1x", " 1", "0x10", "1.5", "184467440737095516160"}) {
    EXPECT_APP_ERROR(chat_text(from), "from には 0 以上の整数を数字で指定してください");
  }
  EXPECT_BRIDGE_ERROR(app.call("chat_text", R"({"from":0})"),
                      "invalid args `from` for command `chat_text`: invalid type: integer `0`, expected a string");
  EXPECT_BRIDGE_ERROR(app.call("chat_text", "{}"), "command chat_text missing required key from");
}

}  // namespace
}  // namespace kelvo::testing
