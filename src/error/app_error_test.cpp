// Tests of AppError's JSON and text forms, including a message the JSON writer
// refuses.
#include "error/app_error.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(AppError, JsonForms) {
  EXPECT_EQ(AppError("フォルダーを開けません: x").to_json_text(),
            "{\"code\":null,\"message\":\"フォルダーを開けません: x\"}");
  EXPECT_EQ(AppError("").to_json_text(), "{\"code\":null,\"message\":\"\"}");
  EXPECT_EQ(AppError::coded("node_busy", "m").to_json_text(), "{\"code\":\"node_busy\",\"message\":\"m\"}");
}

TEST(AppError, TextFormIsMessageAlone) {
  const auto e = AppError::coded("unauthorized", "M");
  EXPECT_EQ(e.text(), "M");
  EXPECT_EQ(e.code(), "unauthorized");
}

TEST(AppError, UnwritableMessageBecomesWriterErrorString) {
  const std::string text = AppError("bad \xFF byte").to_json_text();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.front(), '"');
  EXPECT_EQ(text.back(), '"');
}

}  // namespace
}  // namespace kelvo
