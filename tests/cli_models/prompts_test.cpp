// ask and confirm over a pipe standing in for standard input, with standard
// output captured, so the prompt texts and the yes/no rule are pinned exactly.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "bin/kelvo/prompts.h"

namespace kelvo::cli {
namespace {

// Replaces standard input with `input` and standard output with a pipe for
// the lifetime of the object.
class Console {
 public:
  explicit Console(const std::string& input) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
      throw std::runtime_error("write");
    }
    ::close(in[1]);
    std::fflush(stdout);
    saved_in_ = ::dup(STDIN_FILENO);
    saved_out_ = ::dup(STDOUT_FILENO);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(in[0]);
    ::close(out[1]);
    out_ = out[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
    std::clearerr(stdin);
  }
  ~Console() {
    std::fflush(stdout);
    ::dup2(saved_in_, STDIN_FILENO);
    ::dup2(saved_out_, STDOUT_FILENO);
    ::close(saved_in_);
    ::close(saved_out_);
    ::close(out_);
    std::clearerr(stdin);
  }
  std::string shown() {
    std::fflush(stdout);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  int saved_in_ = -1;
  int saved_out_ = -1;
  int out_ = -1;
};

TEST(Ask, PrintsThePromptAsIsAndTrimsTheAnswer) {
  Console console("  \u3000 task text \t\r\nsecond\n");
  EXPECT_EQ(ask("依頼内容: "), "task text");
  EXPECT_EQ(console.shown(), "依頼内容: ");
  EXPECT_EQ(ask("again: "), "second");
  EXPECT_EQ(ask("eof: "), "");  // end of input is the empty answer, not a failure
  EXPECT_EQ(console.shown(), "again: eof: ");
}

TEST(Ask, LastLineWithoutLineFeedAndLongLines) {
  const std::string long_line(10'000, 'x');
  Console console(long_line + "\nlast");
  EXPECT_EQ(ask(""), long_line);
  EXPECT_EQ(ask(""), "last");
}

TEST(Confirm, OnlyTheFourYesWordsMeanYes) {
  const std::pair<const char*, bool> cases[] = {
      {"y", true},    {"Y", true},     {"yes", true},  {"YES", true}, {"  y  ", true}, {"Yes", false},
      {"yES", false}, {"n", false},    {"はい", false}, {"", false},    {"yy", false},   {"y es", false},
  };
  std::string input;
  for (const auto& [answer, yes] : cases) input += std::string(answer) + "\n";
  Console console(input);
  for (const auto& [answer, yes] : cases) EXPECT_EQ(confirm("送信しますか？"), yes) << answer;
  EXPECT_EQ(confirm("q"), false);  // end of input
  std::string expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) expected += "送信しますか？ [y/N] ";
  EXPECT_EQ(console.shown(), expected + "q [y/N] ");
}

}  // namespace
}  // namespace kelvo::cli
