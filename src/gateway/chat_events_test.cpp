// Tests of reading the chat's streamed events: a table of bodies and the answer
// or failure each gives, and the answer's size limit at its exact edge.
#include <string>

#include <gtest/gtest.h>

#include "gateway/chat.h"

namespace kelvo {
namespace {

// The four failures several rows expect. Rows are compared with EXPECT_EQ on the whole expected
// value, so a changed message text in parse_chat_events breaks every row that uses one of these.
const AppError kNotReadable("モデルの応答形式を読めません");
const AppError kBadText("モデルの文章が不正です");
const AppError kIncomplete("モデルの応答が完了しませんでした");
const AppError kTooLarge("モデルの変更案が大きすぎます");

// One table row. `name` becomes the gtest case name through the lambda at the end of
// INSTANTIATE_TEST_SUITE_P, so it must be a valid identifier and unique. `body` is the raw
// streamed text. `result` holds either the joined delta text or the exact error.
struct EventsCase {
  const char* name;
  std::string body;
  std::expected<std::string, AppError> result;
};

// Wraps an error in the row's expected type, so a row can hold either an answer string or a
// failure in the same field.
std::expected<std::string, AppError> fails(AppError error) { return std::unexpected(std::move(error)); }

// The closing event, with no line feed after it. Appended after other lines, it is the last line
// of the body, which also tests a final line that has no terminator.
const std::string kDone = R"(data: {"type":"done"})";

class ParseChatEvents : public ::testing::TestWithParam<EventsCase> {};

// Compares the answer text, or the error's message and code, in one check.
TEST_P(ParseChatEvents, Table) {
  EXPECT_EQ(parse_chat_events(GetParam().body), GetParam().result);
}

// What the rows pin down. Only lines that start exactly with lowercase `data` and a colon are read
// ("ignored_lines"). A done event with an empty answer is still incomplete
// ("done_after_empty_deltas"). Events after done are still read: a delta extends the answer and an
// error replaces it. A known error code maps to a fixed coded message, while an unknown or
// non-string code keeps only the event's message. A lone surrogate escape, a raw tab inside a
// string, or an invalid UTF-8 byte makes the whole body unreadable.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseChatEvents,
    ::testing::Values(
        EventsCase{"blank_after_prefix_or_not",
                   "data: {\"type\":\"delta\",\"text\":\"a\"}\ndata:{\"type\":\"delta\",\"text\":\"b\"}\n"
                   "data: {\"type\":\"done\"}\n",
                   "ab"},
        EventsCase{"crlf_lines",
                   "data: {\"type\":\"delta\",\"text\":\"a\"}\r\ndata:{\"type\":\"delta\",\"text\":\"b\"}\r\n"
                   "data: {\"type\":\"done\"}\r\n",
                   "ab"},
        EventsCase{"last_line_without_line_feed", "data: {\"type\":\"delta\",\"text\":\"a\"}\n" + kDone, "a"},
        EventsCase{"ignored_lines",
                   " data: {\"type\":\"error\"}\nDATA: {\"type\":\"error\"}\nevent: x\nid: 1\n: comment\n\n"
                   "data {\"type\":\"error\"}\ndata: {\"type\":\"delta\",\"text\":\"a\"}\n" + kDone,
                   "a"},
        EventsCase{"empty_event_line", "data:\n" + kDone, fails(kNotReadable)},
        EventsCase{"done_marker_of_other_apis", "data: [DONE]\n", fails(kNotReadable)},
        EventsCase{"trailing_garbage", "data: {\"type\":\"done\"} x\n", fails(kNotReadable)},
        EventsCase{"two_values", "data: {} {}\n", fails(kNotReadable)},
        EventsCase{"duplicate_member", "data: {\"type\":\"delta\",\"type\":\"done\"}\n", fails(kNotReadable)},
        EventsCase{"white_space_around_value",
                   "data: \t {\"type\":\"delta\",\"text\":\"a\"} \t\r\r\ndata:  {\"type\" : \"done\" }  \n", "a"},
        EventsCase{"no_done", "data: {\"type\":\"delta\",\"text\":\"a\"}\n", fails(kIncomplete)},
        EventsCase{"done_after_empty_deltas", "data: {\"type\":\"delta\",\"text\":\"\"}\n" + kDone,
                   fails(kIncomplete)},
        EventsCase{"empty_body", "", fails(kIncomplete)},
        EventsCase{"delta_after_done",
                   "data: {\"type\":\"delta\",\"text\":\"a\"}\n" + kDone + "\ndata: {\"type\":\"delta\",\"text\":\"b\"}",
                   "ab"},
        EventsCase{"error_after_done",
                   "data: {\"type\":\"delta\",\"text\":\"a\"}\n" + kDone + "\ndata: {\"type\":\"error\"}",
                   fails(AppError("モデルでエラーが発生しました"))},
        EventsCase{"error_known_code", "data: {\"type\":\"error\",\"code\":\"node_busy\",\"message\":\"x\"}",
                   fails(AppError::coded("node_busy",
                                         "ノードが満杯です。待ち行列はないので、少し待ってから送り直してください"))},
        EventsCase{"error_other_code", "data: {\"type\":\"error\",\"code\":\"other\",\"message\":\"x\"}",
                   fails(AppError("x"))},
        EventsCase{"error_code_not_string", "data: {\"type\":\"error\",\"code\":7,\"message\":\"m\"}",
                   fails(AppError("m"))},
        EventsCase{"error_bare", "data: {\"type\":\"error\"}", fails(AppError("モデルでエラーが発生しました"))},
        EventsCase{"error_message_not_string", "data: {\"type\":\"error\",\"message\":[\"m\"]}",
                   fails(AppError("モデルでエラーが発生しました"))},
        EventsCase{"ignored_events",
                   "data: {\"type\":\"ping\"}\ndata: {\"text\":\"x\"}\ndata: 42\ndata: \"delta\"\ndata: null\n"
                   "data: {\"type\":7,\"text\":\"x\"}\ndata: [{\"type\":\"error\"}]\n"
                   "data: {\"type\":\"delta\",\"text\":\"a\"}\n" + kDone,
                   "a"},
        EventsCase{"delta_text_number", "data: {\"type\":\"delta\",\"text\":1}\n" + kDone, fails(kBadText)},
        EventsCase{"delta_text_missing", "data: {\"type\":\"delta\"}\n" + kDone, fails(kBadText)},
        EventsCase{"delta_text_null", "data: {\"type\":\"delta\",\"text\":null}\n" + kDone, fails(kBadText)},
        EventsCase{"escapes",
                   "data: {\"type\":\"delta\",\"text\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u3042\\ud83d\\ude00\\u0000\"}\n" +
                       kDone,
                   std::string("\"\\/\b\f\n\r\t\xE3\x81\x82\xF0\x9F\x98\x80") + std::string(1, '\0')},
        EventsCase{"lone_surrogate", "data: {\"type\":\"delta\",\"text\":\"\\ud83d\"}\n" + kDone,
                   fails(kNotReadable)},
        EventsCase{"raw_control_in_string", "data: {\"type\":\"delta\",\"text\":\"a\tb\"}\n" + kDone,
                   fails(kNotReadable)},
        EventsCase{"unicode_text", "data: {\"type\":\"delta\",\"text\":\"日本語\"}\n" + kDone, "日本語"},
        EventsCase{"escaped_member_name", "data: {\"typ\\u0065\":\"delta\",\"text\":\"a\"}\n" + kDone, "a"},
        EventsCase{"nested_members_ignored",
                   "data: {\"type\":\"delta\",\"meta\":{\"a\":[1,2.5,true]},\"text\":\"a\"}\n" + kDone, "a"},
        EventsCase{"invalid_utf8_in_event", "data: {\"type\":\"delta\",\"text\":\"\xff\"}\n" + kDone,
                   fails(kNotReadable)}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds one delta line whose text is `bytes` copies of 'x'. Each 'x' is a single UTF-8 byte, so
// the line adds exactly `bytes` bytes to the answer.
std::string delta_line(std::size_t bytes) {
  return "data: {\"type\":\"delta\",\"text\":\"" + std::string(bytes, 'x') + "\"}\n";
}

// The answer limit is inclusive. 100000 + 50000 = 150000 bytes is returned whole, while 100000 +
// 50001 = 150001 fails with kTooLarge.
TEST(ParseChatEventsLimit, AnswerOfExactly150000BytesIsReturnedOneMoreFails) {
  const std::string exact = delta_line(100'000) + delta_line(50'000) + kDone;
  auto answer = parse_chat_events(exact);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->size(), 150'000u);
  // The limit applies to the running total across deltas, not to each line, since neither 100000
  // nor 50001 alone exceeds it.
  EXPECT_EQ(parse_chat_events(delta_line(100'000) + delta_line(50'001) + kDone), fails(kTooLarge));
  // The limit fails at once, even when an error event would follow.
  EXPECT_EQ(parse_chat_events(delta_line(150'001) + "data: {\"type\":\"error\",\"code\":\"node_busy\"}"),
            fails(kTooLarge));
}

}  // namespace
}  // namespace kelvo
